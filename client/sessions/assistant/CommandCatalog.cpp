/*
 * Supplies the shell commands that the assistant offers and the text rules applied to them. The
 * catalog and its lookup tables are function-local statics, built on first use and unchanged
 * afterwards, so callers may hold on to the references. Commands are joined to their English
 * descriptions by exact command text, and categories to their title keys by id. The sudo rule is
 * pure text work on a command and a user name, and it runs nothing.
 */
#include "CommandCatalog.h"

#include "client/core/i18n/LanguageStore.h"

namespace corvane::assistant {

namespace {

// The id also serves as the icon id, so a new category needs a matching branch in drawCategoryIcon
// or it gets the general icon. The id goes through Latin-1 and must stay ASCII, while the name is
// UTF-8 because it holds Chinese text.
CommandCategory category(const char *id, const char *name, QVector<CatalogCommand> commands)
{
    const QString key = QString::fromLatin1(id);
    return { key, QString::fromUtf8(name), key, std::move(commands) };
}

CatalogCommand cmd(const char *command, const char *description)
{
    return { QString::fromUtf8(command), QString::fromUtf8(description) };
}

} // namespace

// The order here is the order on screen. The panel also pairs its sections and rows with this list
// by position, which works because every call returns the same unchanging object.
const QVector<CommandCategory> &commandCatalog()
{
    static const QVector<CommandCategory> catalog {
        category("files", "文件和目录操作",
            {
                cmd("ls -la", "显示所有文件（包括隐藏文件）的详细信息"),
                cmd("pwd", "显示当前工作目录的完整路径"),
                cmd("cd /home", "切换到 /home 目录"),
                cmd("mkdir test", "创建名为 test 的目录"),
                cmd("cp source dest", "复制文件从 source 到 dest"),
            }),
        category("fileContent", "文件内容操作",
            {
                cmd("cat filename", "显示文件的全部内容"),
                cmd("less filename", "分页查看文件内容（支持前后翻页）"),
                cmd("head -n 20 filename", "显示文件前 20 行"),
                cmd("tail -f filename", "实时追踪文件末尾内容变化"),
                cmd("grep \"pattern\" filename", "在文件中搜索匹配的行"),
            }),
        category("systemInfo", "系统信息",
            {
                cmd("ps aux", "显示所有运行中的进程详细信息"),
                cmd("top", "实时显示系统进程和资源使用情况"),
                cmd("df -h", "显示磁盘使用情况（人类可读格式）"),
                cmd("free -m", "显示内存使用情况（以 MB 为单位）"),
                cmd("uptime", "显示系统运行时间和平均负载"),
                cmd("uname -a", "显示系统内核信息"),
            }),
        category("network", "网络和服务",
            {
                cmd("ping -c 4 host", "发送 4 个 ICMP 包测试网络连通性"),
                cmd("curl -I url", "查看 URL 的 HTTP 响应头"),
                cmd("ss -tuln", "netstat 的替代品，更快速显示网络状态"),
                cmd("systemctl status service", "查看 systemd 服务状态"),
                cmd("journalctl -u service -n 50", "查看服务最近 50 行日志"),
            }),
        category("git", "Git 版本控制",
            {
                cmd("git status", "查看工作区状态"),
                cmd("git pull", "从远程仓库拉取更新"),
                cmd("git branch", "列出所有分支"),
                cmd("git log --oneline -10", "以单行格式显示最近 10 条提交"),
            }),
        category("docker", "Docker 容器",
            {
                cmd("docker ps", "列出正在运行的容器"),
                cmd("docker ps -a", "列出所有容器（包括已停止的）"),
                cmd("docker images", "列出本地镜像"),
                cmd("docker logs -f container", "实时查看容器日志"),
                cmd("docker compose ps", "查看 Compose 服务状态"),
            }),
    };
    return catalog;
}

// Each key must equal the catalog's command text character for character. If a command is reworded
// there and not here, its lookup misses and the Chinese description is shown even in an English
// UI.
const QHash<QString, QString> &englishDescriptions()
{
    static const QHash<QString, QString> table {
        { QStringLiteral("ls -la"), QStringLiteral("List all files, including hidden files, with details") },
        { QStringLiteral("pwd"), QStringLiteral("Print the current working directory") },
        { QStringLiteral("cd /home"), QStringLiteral("Change to the /home directory") },
        { QStringLiteral("mkdir test"), QStringLiteral("Create a directory named test") },
        { QStringLiteral("cp source dest"), QStringLiteral("Copy a file from source to dest") },
        { QStringLiteral("cat filename"), QStringLiteral("Print the full file content") },
        { QStringLiteral("less filename"), QStringLiteral("View file content page by page") },
        { QStringLiteral("head -n 20 filename"), QStringLiteral("Show the first 20 lines of a file") },
        { QStringLiteral("tail -f filename"), QStringLiteral("Follow appended file content in real time") },
        { QStringLiteral("grep \"pattern\" filename"), QStringLiteral("Search matching lines in a file") },
        { QStringLiteral("ps aux"), QStringLiteral("Show all running processes with details") },
        { QStringLiteral("top"), QStringLiteral("Show live process and resource usage") },
        { QStringLiteral("df -h"), QStringLiteral("Show disk usage in human-readable format") },
        { QStringLiteral("free -m"), QStringLiteral("Show memory usage in MB") },
        { QStringLiteral("uptime"), QStringLiteral("Show uptime and load average") },
        { QStringLiteral("uname -a"), QStringLiteral("Show kernel and system information") },
        { QStringLiteral("ping -c 4 host"), QStringLiteral("Send 4 ICMP packets to test connectivity") },
        { QStringLiteral("ss -tuln"), QStringLiteral("Show network sockets quickly") },
        { QStringLiteral("systemctl status service"), QStringLiteral("Check a systemd service status") },
        { QStringLiteral("git status"), QStringLiteral("Show working tree status") },
        { QStringLiteral("git pull"), QStringLiteral("Pull updates from the remote repository") },
        { QStringLiteral("git branch"), QStringLiteral("List branches") },
        { QStringLiteral("git log --oneline -10"),
            QStringLiteral("Show the latest 10 commits in one-line format") },
        { QStringLiteral("docker ps"), QStringLiteral("List running containers") },
        { QStringLiteral("docker ps -a"), QStringLiteral("List all containers including stopped ones") },
        { QStringLiteral("docker images"), QStringLiteral("List local images") },
    };
    return table;
}

// The ids here have to match those given to category() in the catalog. An id not in the table
// takes the default passed to value(), so the result is never empty.
QString categoryTitleKey(const QString &id)
{
    static const QHash<QString, QString> keys {
        { QStringLiteral("files"), QStringLiteral("commandCategoryFiles") },
        { QStringLiteral("fileContent"), QStringLiteral("commandCategoryFileContent") },
        { QStringLiteral("systemInfo"), QStringLiteral("commandCategorySystemInfo") },
        { QStringLiteral("network"), QStringLiteral("commandCategoryNetwork") },
        { QStringLiteral("git"), QStringLiteral("commandCategoryGit") },
        { QStringLiteral("docker"), QStringLiteral("commandCategoryDocker") },
    };
    return keys.value(id, QStringLiteral("commandCategoryCommon"));
}

QString commandDescription(const CatalogCommand &command, const LanguageStore &language)
{
    // The UI is English when its word for "language" is the English one.
    const bool english = language.t(QStringLiteral("language")) == QLatin1String("Language");
    if (english) {
        // constFind and constEnd are called on the same static table, so comparing the two
        // iterators is valid, and no description is copied until a match is found.
        const auto it = englishDescriptions().constFind(command.command);
        if (it != englishDescriptions().constEnd())
            return *it;
    }
    return command.description;
}

// The checks run from the user to the command. An empty user name is not "root", so with no known
// user the rule still asks for the prefix.
bool needsSudo(const QString &command, const QString &username)
{
    if (username == QLatin1String("root"))
        return false;
    // A plain prefix test, so "sudo -i" and "sudoedit file" both count as already prefixed.
    if (command.startsWith(QLatin1String("sudo")))
        return false;
    // Takes the text up to the first space: "ls -la" gives "ls", which is in the list and stays
    // plain, while "less filename" gives "less" and gets the prefix. Whole words are compared, so
    // "lsof" does not pass as "ls".
    const QString first = command.trimmed().section(QLatin1Char(' '), 0, 0);
    static const QStringList plain { QStringLiteral("cd"), QStringLiteral("pwd"), QStringLiteral("ls"),
        QStringLiteral("echo"), QStringLiteral("cat"), QStringLiteral("exit"), QStringLiteral("clear"),
        QStringLiteral("history") };
    return !plain.contains(first);
}

// For user "deploy", "df -h" becomes "sudo df -h" and "pwd" stays as it is. Applying the rule to
// its own result changes nothing, because needsSudo refuses text that already starts with "sudo".
QString applySudoRule(const QString &command, const QString &username)
{
    return needsSudo(command, username) ? QStringLiteral("sudo ") + command : command;
}

} // namespace corvane::assistant
