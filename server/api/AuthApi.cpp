// The account of this local service and the desktop sign-in hand-off: the sign-in page
// the client opens in the browser, its approval, and the poll the client runs meanwhile.

#include "server/api/HandoffStore.h"
#include "server/api/ServiceContext.h"
#include "server/http/Router.h"
#include "server/store/AuditLog.h"
#include "server/store/TokenStore.h"

#include <pwd.h>
#include <unistd.h>

namespace corvane::server {

namespace {

// Derives the account from the user the process effectively runs as: for "dev" the email is
// "dev@localhost". Without a passwd entry, or with an empty name in it, the name stays "local".
// The id is "local" in either case, so it does not change with the system user.
Json localUser()
{
    std::string name = "local";
    if (const passwd *entry = getpwuid(geteuid()); entry && entry->pw_name && *entry->pw_name)
        name = entry->pw_name;
    return { { "id", "local" }, { "email", name + "@localhost" }, { "displayName", name }, { "status", 1 } };
}

// Escapes both kinds of quotes too, so the result fits in element text and in quoted attribute
// values. Working one character at a time keeps the "&" of an inserted entity from being escaped
// again: a&"b becomes a&amp;&quot;b. Other bytes, UTF-8 sequences among them, pass through
// unchanged.
std::string htmlEscape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Filled by position in kEnglish and kChinese, so a field added or moved here must change in both
// at the same place. The texts go into the page without escaping and therefore have to be valid
// HTML themselves. `lang` also travels through the approval form, where "zh-CN" selects the
// Chinese texts again.
struct PageTexts
{
    const char *lang, *title, *asking, *request, *returnTo, *approve, *approved, *noRequest, *refused;
};

const PageTexts kEnglish { "en", "Corvane local sign-in",
    "Corvane Desktop on this computer asks to sign in to this local workspace service.", "Request",
    "Returns to", "Approve sign-in", "Signed in. You can return to Corvane Desktop and close this page.",
    "Open this page from Corvane Desktop: the sign-in request is missing or invalid.",
    "This approval was not accepted (it expired or did not come from this page). Start the sign-in again "
    "from Corvane Desktop." };
const PageTexts kChinese { "zh-CN", "Corvane 本地登录", "本机的 Corvane 桌面端请求登录此本地工作区服务。",
    "请求", "返回到", "批准登录", "已登录。你可以回到 Corvane 桌面端并关闭此页面。",
    "请从 Corvane 桌面端打开此页面：登录请求缺失或无效。",
    "此批准未被接受（已过期或并非来自此页面）。请在 Corvane 桌面端重新开始登录。" };

// Wraps `content` in the common page layout without escaping it, so callers must escape whatever
// came from a request first.
HttpResponse page(const PageTexts &t, const std::string &content)
{
    HttpResponse response;
    response.contentType = "text/html; charset=utf-8";
    // The policy blocks scripts and loaded resources. Inline style stays allowed because the CSS
    // below is part of the page, and form-action 'self' lets the approval form post only to this
    // service. Denying frames keeps another site from embedding the page and luring the user into
    // clicking the approve button.
    response.headers = {
        { "Content-Security-Policy",
            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; "
            "base-uri 'none'" },
        { "X-Frame-Options", "DENY" },
        { "Referrer-Policy", "no-referrer" },
    };
    response.body = std::string("<!doctype html><html lang=\"") + t.lang + "\"><head><meta charset=\"utf-8\">"
        + "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" + t.title
        + "</title>"
        + "<style>body{font-family:system-ui,sans-serif;background:#0f172a;color:#e2e8f0;display:flex;"
          "justify-content:center;padding-top:12vh}main{background:#1e293b;border-radius:12px;padding:32px;"
          "max-width:440px}h1{font-size:20px;margin-top:0}dl{font-size:13px;color:#94a3b8}dd{margin:0 0 8px;"
          "color:#e2e8f0;word-break:break-all}button{background:#6366f1;color:#fff;border:0;border-radius:"
          "8px;"
          "padding:10px 18px;font-size:15px;cursor:pointer}</style></head><body><main><h1>"
        + t.title + "</h1>" + content + "</main></body></html>";
    return response;
}

const PageTexts &textsFor(const HttpRequest &request)
{
    // rfind with position 0 can match only at the very start, which makes it a prefix test. Either
    // the path or the query value is enough to select Chinese.
    return request.path.rfind("/zh/", 0) == 0 || request.queryValue("lang") == "zh-CN" ? kChinese : kEnglish;
}

// A form post from our own page: the browser names our origin (or none at all, for old
// browsers), never another site's.
bool isSameOriginPost(const HttpRequest &request)
{
    std::string origin = request.header("origin");
    if (!origin.empty() && origin != "http://" + request.header("host"))
        return false;
    // An empty value passes, as browsers without this header send none; "cross-site", "same-site"
    // and "none" are all refused.
    std::string site = request.header("sec-fetch-site");
    return site.empty() || site == "same-origin";
}

// The data part of the answer to a successful poll: the token together with the server address and
// the account it belongs to.
Json handoffResult(ServiceContext &context, const std::string &token)
{
    Json user = localUser();
    return { { "accessToken", token }, { "serverUrl", context.publicUrl }, { "userId", user["id"] },
        { "email", user["email"] }, { "displayName", user["displayName"] }, { "status", 1 } };
}

} // namespace

// The hand-off runs in three steps tied together by the request id: the page obtains a nonce, the
// approval post spends it and stores a token, and the client's poll collects that token. These
// routes are registered with addPublic because neither the browser nor the polling client has a
// token yet. The handlers hold the context by reference, so it must outlive the router.
void registerAuthRoutes(Router &router, ServiceContext &context)
{
    router.add(
        "GET", "/api/v1/auth/me", [](const HttpRequest &) { return ok(localUser()); }, Router::Lane::Quick);
    // Sign-out: the token that signs the request out is forgotten at once, here and in
    // every later start of the service.
    router.add(
        "POST", "/api/v1/auth/logout",
        [&context](const HttpRequest &request) {
            context.tokens.revoke(bearerToken(request));
            return ok();
        },
        Router::Lane::Quick);

    auto showPage = [&context](const HttpRequest &request) {
        const PageTexts &t = textsFor(request);
        std::string requestId = request.queryValue("request_id");
        // Checked before beginPage, so an invalid id never gets a nonce.
        if (!HandoffStore::isValidRequestId(requestId))
            return page(t, std::string("<p>") + t.noRequest + "</p>");
        // Only shown to the user, and left out when empty. The form does not carry it on, and
        // nothing here redirects to it.
        std::string redirect = request.queryValue("redirect");
        // Goes into the form as a hidden field, so that the approval can be matched to a page
        // shown for this very request id.
        std::string nonce = context.handoffs.beginPage(requestId);
        // The language is sent as a hidden field because both pages post to the same path, which
        // has no /zh/ prefix to tell them apart.
        std::string content = std::string("<p>") + t.asking + "</p><dl><dt>" + t.request + "</dt><dd>"
            + htmlEscape(requestId) + "</dd>"
            + (redirect.empty()
                    ? std::string()
                    : std::string("<dt>") + t.returnTo + "</dt><dd>" + htmlEscape(redirect) + "</dd>")
            + "</dl><form method=\"post\" action=\"/desktop-auth/approve\">"
            + "<input type=\"hidden\" name=\"request_id\" value=\"" + htmlEscape(requestId) + "\">"
            + "<input type=\"hidden\" name=\"nonce\" value=\"" + htmlEscape(nonce) + "\">"
            + "<input type=\"hidden\" name=\"lang\" value=\"" + t.lang + "\">" + "<button type=\"submit\">"
            + t.approve + "</button></form>";
        return page(t, content);
    };
    router.addPublic("GET", "/desktop-auth", showPage);
    router.addPublic("GET", "/zh/desktop-auth", showPage);

    router.addPublic("POST", "/desktop-auth/approve", [&context](const HttpRequest &request) {
        auto form = parseQuery(request.body);
        // Returns the first field of that name, or an empty string when the form lacks it, so a
        // missing field runs into the checks below like a wrong one.
        auto field = [&](const char *name) {
            for (const auto &[key, value] : form) {
                if (key == name)
                    return value;
            }
            return std::string();
        };
        const PageTexts &t = field("lang") == "zh-CN" ? kChinese : kEnglish;
        std::string requestId = field("request_id");
        // The nonce check has to stay last: || stops at the first failure, so a post with a
        // foreign origin or an invalid id never reaches consumeNonce.
        if (!isSameOriginPost(request) || !HandoffStore::isValidRequestId(requestId)
            || !context.handoffs.consumeNonce(requestId, field("nonce"))) {
            context.audit.record(
                { "LOGIN", "BLOCKED", {}, request.peer, "desktop sign-in approval refused" });
            HttpResponse refused = page(t, std::string("<p>") + t.refused + "</p>");
            refused.status = 403;
            return refused;
        }
        // The token is issued only after all checks have passed and is left with the hand-off
        // store for the poll. The browser page shown next does not contain it.
        context.handoffs.approve(requestId, context.tokens.issue());
        context.audit.record(
            { "LOGIN", "SUCCESS", {}, request.peer, "desktop sign-in approved in the browser" });
        return page(t, std::string("<p>") + t.approved + "</p>");
    });

    // Polled by the client while the user decides. The outcome is in the `code` of the body: 400
    // for an invalid id, 1 while pending, 0 with the token and account once signed in.
    router.addPublic(
        "GET", "/api/tolvern-server/auth/desktop-session", [&context](const HttpRequest &request) {
            std::string requestId = request.queryValue("request_id");
            HttpResponse response;
            if (!HandoffStore::isValidRequestId(requestId)) {
                response.body
                    = dumpJson({ { "code", 400 }, { "message", "request_id is missing or invalid" } });
                return response;
            }
            // Comes before the automatic approval, so a token already approved in the browser is
            // handed out instead of a second one being issued.
            auto token = context.handoffs.collect(requestId);
            // With autoApprove set, the poll itself issues the token and no browser page is
            // needed, so a valid request is not answered with "pending". The audit text differs
            // from that of a browser approval to keep the two apart.
            if (!token && context.autoApprove) {
                token = context.tokens.issue();
                context.audit.record(
                    { "LOGIN", "SUCCESS", {}, request.peer, "desktop sign-in approved automatically" });
            }
            if (!token) {
                response.body = dumpJson({ { "code", 1 }, { "message", "pending" } });
                return response;
            }
            response.body = dumpJson(
                { { "code", 0 }, { "message", "success" }, { "data", handoffResult(context, *token) } });
            return response;
        });
}

} // namespace corvane::server
