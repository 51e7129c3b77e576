#pragma once

// Every endpoint of the workspace service, with its method, in one place. Callers
// name an endpoint from here instead of writing a path, so a renamed route is changed
// once. Query parameter names are listed beside each endpoint.

#include <QString>

namespace corvane::api {

struct Endpoint
{
    const char *method; // "GET", "POST", "PUT"; "WS" for the terminal socket
    const char *path;

    QString url() const { return QString::fromLatin1(path); }
};

namespace endpoint {

// Session (AuthStore).
inline constexpr Endpoint authMe { "GET", "/api/v1/auth/me" };
// Revokes the token the request carries.
inline constexpr Endpoint authLogout { "POST", "/api/v1/auth/logout" };

// Cloud copy of the credential vault.
inline constexpr Endpoint credentialVault { "GET", "/api/v1/credential_vault" };
inline constexpr Endpoint credentialVaultSave { "PUT", "/api/v1/credential_vault" };
inline constexpr Endpoint credentialVaultKeys { "PUT", "/api/v1/credential_vault/keys/me" };

// Connection registry.
inline constexpr Endpoint connectionList { "GET", "/api/v1/ssh/connection_list" };
inline constexpr Endpoint getConnection { "GET", "/api/v1/ssh/get_connection" }; // ?connectionId
inline constexpr Endpoint createConnection { "POST", "/api/v1/ssh/create_connection" };
inline constexpr Endpoint updateConnection { "POST", "/api/v1/ssh/update_connection" };
inline constexpr Endpoint testConnection { "POST", "/api/v1/ssh/test_connection" };
inline constexpr Endpoint sshConnect { "POST", "/api/v1/ssh/connect" }; // ?connectionId
inline constexpr Endpoint sshDisconnect { "POST", "/api/v1/ssh/disconnect" }; // ?connectionId
inline constexpr Endpoint deleteConnection { "POST", "/api/v1/ssh/delete_connection" }; // ?connectionId

// Remote files: ?connectionId, path (content-chunk also offset, limit; rename uses
// oldPath, newPath; the changing operations also take sudo).
inline constexpr Endpoint fileTree { "GET", "/api/v1/ssh/file/tree" };
inline constexpr Endpoint fileContent { "GET", "/api/v1/ssh/file/content" };
inline constexpr Endpoint fileContentChunk { "GET", "/api/v1/ssh/file/content-chunk" };
inline constexpr Endpoint fileDownload { "GET", "/api/v1/ssh/file/download" }; // raw bytes
inline constexpr Endpoint fileCreateFile { "POST", "/api/v1/ssh/file/create-file" };
inline constexpr Endpoint fileCreateDirectory { "POST", "/api/v1/ssh/file/create-directory" };
inline constexpr Endpoint fileRename { "POST", "/api/v1/ssh/file/rename" };
inline constexpr Endpoint fileDelete { "POST", "/api/v1/ssh/file/delete" };
inline constexpr Endpoint fileSaveContent { "POST", "/api/v1/ssh/file/save-content" };
inline constexpr Endpoint fileUpload { "POST", "/api/v1/ssh/file/upload" }; // multipart

// Terminal sessions over REST (the fallback of the socket below).
inline constexpr Endpoint terminalOpen { "POST", "/api/v1/ssh/terminal/open" };
inline constexpr Endpoint terminalExec { "POST", "/api/v1/ssh/terminal/exec" };
inline constexpr Endpoint terminalWrite { "POST", "/api/v1/ssh/terminal/write" };
inline constexpr Endpoint terminalResize { "POST", "/api/v1/ssh/terminal/resize" };
inline constexpr Endpoint terminalClose { "POST", "/api/v1/ssh/terminal/close" }; // ?sessionId
inline constexpr Endpoint terminalRead { "GET", "/api/v1/ssh/terminal/read" }; // ?sessionId
// ws:// or wss:// as the base URL is http:// or https://; ?connectionId, cols, rows.
inline constexpr Endpoint terminalSocket { "WS", "/ws/terminal" };

// Host monitor.
inline constexpr Endpoint monitorSnapshot { "GET", "/api/v1/ssh/monitor/snapshot" }; // ?connectionId

// Agent.
inline constexpr Endpoint agents { "GET", "/api/v1/agents" };
inline constexpr Endpoint agentSessions { "GET", "/api/v1/agent-sessions" };
inline constexpr Endpoint createAgentSession { "POST", "/api/v1/agent-sessions" };
inline constexpr Endpoint agentRunStream { "POST", "/api/v1/agent-runs/stream" }; // streamed reply
inline constexpr Endpoint agentRunCancel { "POST", "/api/v1/agent-runs/stream/cancel" };
// The local service's model provider, chosen at run time: {baseUrl, model, apiKey}; the
// GET answers baseUrl, model and apiKeySet, never the key. The test makes one request.
inline constexpr Endpoint agentModelConfig { "GET", "/api/v1/agent/model-config" };
inline constexpr Endpoint agentModelConfigSave { "POST", "/api/v1/agent/model-config" };
inline constexpr Endpoint agentModelConfigTest { "POST", "/api/v1/agent/model-config/test" };

// "/api/v1/agent-sessions/" + id (GET), and the same + "/messages" (GET). The id is
// encoded as one path segment.
QString agentSessionPath(const QString &sessionId);
QString agentSessionMessagesPath(const QString &sessionId);

// Billing and audit.
inline constexpr Endpoint billingStatus { "GET", "/api/v1/billing/status" };
inline constexpr Endpoint recentAuditLogs { "GET", "/api/v1/audit_logs/recent" }; // ?limit

// On the web-site base URL, not the service: ?request_id.
inline constexpr Endpoint desktopSession { "GET", "/api/tolvern-server/auth/desktop-session" };

} // namespace endpoint
} // namespace corvane::api
