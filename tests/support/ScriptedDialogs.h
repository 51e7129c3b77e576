/*
 * Answers dialog calls from queues a test fills beforehand, or parks the calling coroutine until
 * the test supplies the answer. Each call first stores its request; prompt, confirm and choose
 * then take the front of their own queue, while an alert has no answer and finishes at once. For a
 * parked call, a shared slot links the suspended coroutine to the list of open questions.
 * Answering resumes the coroutine from the Qt event loop, so the test has to run that loop
 * afterwards.
 */
#pragma once

// Dialogs whose answers a test scripts in advance. Every question is recorded. An
// unscripted prompt is cancelled, an unscripted confirmation declined; with `hold` set,
// questions stay open until the test answers them (answerPrompt / answerConfirm), so a
// test can act while a dialog is up.

#include "client/core/dialogs/Dialogs.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::test {

class ScriptedDialogs : public Dialogs
{
public:
    std::deque<std::optional<QString>> promptAnswers;
    std::deque<bool> confirmAnswers;
    std::deque<int> choiceAnswers; // unscripted: dismissed (-1)
    // Affects prompt and confirm alone: choose still reads its queue and alert still returns at
    // once. While it is set, promptAnswers and confirmAnswers are not consumed.
    bool hold = false;

    std::vector<PromptRequest> prompts;
    std::vector<ConfirmRequest> confirms;
    std::vector<AlertRequest> alerts;
    std::vector<ChoiceRequest> choices;

    Task<std::optional<QString>> prompt(PromptRequest request) override
    {
        prompts.push_back(request);
        if (hold) {
            auto slot = std::make_shared<Slot<std::optional<QString>>>();
            m_openPrompts.push_back(slot);
            co_return co_await Wait<std::optional<QString>> { slot };
        }
        if (promptAnswers.empty())
            co_return std::nullopt;
        auto answer = promptAnswers.front();
        promptAnswers.pop_front();
        co_return answer;
    }

    Task<bool> confirm(ConfirmRequest request) override
    {
        confirms.push_back(request);
        if (hold) {
            auto slot = std::make_shared<Slot<bool>>();
            m_openConfirms.push_back(slot);
            co_return co_await Wait<bool> { slot };
        }
        if (confirmAnswers.empty())
            co_return false;
        const bool answer = confirmAnswers.front();
        confirmAnswers.pop_front();
        co_return answer;
    }

    Task<void> alert(AlertRequest request) override
    {
        alerts.push_back(request);
        co_return;
    }

    Task<int> choose(ChoiceRequest request) override
    {
        choices.push_back(request);
        if (choiceAnswers.empty())
            co_return -1;
        const int answer = choiceAnswers.front();
        choiceAnswers.pop_front();
        co_return answer;
    }

    // Drops as soon as an answer is given, before the waiting coroutine has run on.
    int openPrompts() const { return int(m_openPrompts.size()); }
    // Answers the oldest open prompt.
    void answerPrompt(std::optional<QString> answer) { answerOldest(m_openPrompts, std::move(answer)); }
    void answerConfirm(bool answer) { answerOldest(m_openConfirms, answer); }

private:
    template<typename T> struct Slot
    {
        // For a prompt, T is itself an optional, so a cancelled prompt is a filled outer value
        // holding an empty inner one.
        std::optional<T> answer;
        bool answered = false;
        std::coroutine_handle<> waiting;
    };
    template<typename T> struct Wait
    {
        std::shared_ptr<Slot<T>> slot;
        bool await_ready() const noexcept { return slot->answered; }
        void await_suspend(std::coroutine_handle<> handle) { slot->waiting = handle; }
        T await_resume() const { return *slot->answer; }
    };
    // Serves questions in the order they were asked; with none open, the answer is dropped, not
    // kept for a later question.
    template<typename T> static void answerOldest(std::deque<std::shared_ptr<Slot<T>>> &open, T answer)
    {
        if (open.empty())
            return;
        auto slot = open.front();
        open.pop_front();
        slot->answer = std::move(answer);
        slot->answered = true;
        // Resuming through a queued call lets answerPrompt or answerConfirm return before the code
        // behind the dialog continues.
        if (auto handle = slot->waiting)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    std::deque<std::shared_ptr<Slot<std::optional<QString>>>> m_openPrompts;
    std::deque<std::shared_ptr<Slot<bool>>> m_openConfirms;
};

} // namespace corvane::test
