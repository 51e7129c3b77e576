#pragma once

namespace corvane::server {

class Database;

// Creates the tables on first start; later versions add their steps here.
void migrateSchema(Database &db);

} // namespace corvane::server
