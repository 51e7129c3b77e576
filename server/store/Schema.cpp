/*
 * Defines the database tables that the repositories work on. The script can be run at every start,
 * because each statement skips what already exists.
 */
#include "server/store/Schema.h"

#include "server/db/Database.h"

namespace corvane::server {

// Must run before a repository touches the database. IF NOT EXISTS looks only at the name: editing
// a column below has no effect on a database that already has the table, so such a change needs
// its own ALTER step.
void migrateSchema(Database &db)
{
    // Several keys here carry behaviour elsewhere. The upserts on host_keys, credential_vault and
    // vault_device_keys name their primary keys as conflict targets and would fail without them.
    // The UNIQUE on agent_sessions.id is needed because messages and pending actions refer to it.
    // Connections have a numeric position beside their random id to keep creation order. Deleting
    // a session cascades to its messages, their steps and its pending action, but SQLite does this
    // only while foreign key enforcement is on for the connection.
    db.exec(R"sql(
CREATE TABLE IF NOT EXISTS access_tokens (
  token_hash TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS connections (
  position INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  host TEXT NOT NULL,
  port INTEGER NOT NULL,
  username TEXT NOT NULL,
  auth_type INTEGER NOT NULL,
  compression INTEGER NOT NULL DEFAULT 0,
  strict_host_key_check INTEGER NOT NULL DEFAULT 1,
  jump_enabled INTEGER NOT NULL DEFAULT 0,
  jump_connection_id TEXT,
  connect_timeout INTEGER NOT NULL DEFAULT 15,
  keepalive_interval INTEGER NOT NULL DEFAULT 30,
  startup_command TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS host_keys (
  host_port TEXT PRIMARY KEY,
  key_type TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  recorded_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS audit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at INTEGER NOT NULL,
  action_type TEXT NOT NULL,
  result TEXT NOT NULL,
  connection_id TEXT,
  ip_address TEXT,
  detail TEXT
);
CREATE TABLE IF NOT EXISTS credential_vault (
  scope TEXT PRIMARY KEY,
  record_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vault_device_keys (
  device_id TEXT NOT NULL,
  key_id TEXT NOT NULL,
  public_key TEXT NOT NULL,
  algorithm TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (device_id, key_id)
);
CREATE TABLE IF NOT EXISTS agent_sessions (
  position INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  agent_type TEXT NOT NULL,
  title TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES agent_sessions(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  run_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS ai_usage (
  day TEXT PRIMARY KEY,
  used INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_steps (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL REFERENCES agent_messages(id) ON DELETE CASCADE,
  step_type TEXT NOT NULL,
  step_index INTEGER NOT NULL,
  output_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS agent_steps_message ON agent_steps(message_id);
CREATE TABLE IF NOT EXISTS agent_pending_actions (
  session_id TEXT PRIMARY KEY REFERENCES agent_sessions(id) ON DELETE CASCADE,
  action_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql");
}

} // namespace corvane::server
