// The program's dialogs: a question with several answers, as a user answers it.

#include "client/core/i18n/LanguageStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/ui/WidgetDialogs.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace corvane;
using corvane::test::await;
using corvane::test::waitUntil;

namespace {
// Runs the event loop until a message box is on screen and returns it, or null after waitUntil's
// default 5 seconds. Hidden boxes are skipped, so one closed in an earlier round but not yet
// deleted is not mistaken for the new one.
QMessageBox *openBox()
{
    QMessageBox *box = nullptr;
    waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<QMessageBox *>(widget); found && found->isVisible())
                box = found;
        return box != nullptr;
    });
    return box;
}
} // namespace

TEST(WidgetDialogs, AChoiceIsTheButtonPressedAndEscapeTakesNone)
{
    QTemporaryDir dir;
    LocalStorage storage { dir.filePath("s.sqlite") };
    LanguageStore language { &storage };
    QWidget window;
    window.resize(400, 300);
    window.show();
    WidgetDialogs dialogs(&language, [&] { return &window; });
    struct Case
    {
        // Names the round in failure output.
        const char *name;
        std::function<void(QMessageBox *)> answer;
        // Index into the request's choices, or -1 when the box is dismissed.
        int expected;
    };
    const Case cases[] = {
        { "Escape", [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); }, -1 },
        { "the second button",
            [](QMessageBox *box) {
                // Finds the button by its text, because QMessageBox may order buttons differently
                // from platform to platform.
                for (QAbstractButton *button : box->buttons())
                    if (button->text() == "Discard and sign out")
                        button->click();
            },
            1 },
        { "Enter", [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); }, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChoiceRequest request;
        request.title = "Unsaved changes";
        request.message = "Save them?";
        request.choices = { "Save and sign out", "Discard and sign out" };
        // The task is kept, not awaited yet: the box has to be found and answered while the call
        // is still pending.
        auto answer = dialogs.choose(request);
        QMessageBox *box = openBox();
        ASSERT_TRUE(box);
        c.answer(box);
        EXPECT_EQ(await(answer), c.expected);
    }
}
