/* A library that passes for SQLite only in name: it exports sqlite3_open,
   sqlite3_close and sqlite3_threadsafe (claiming thread support) and nothing
   else, so every other entry point stays unresolved. */
static int g_connection;

int sqlite3_open(const char* filename, void** connection) {
  (void)filename;
  *connection = &g_connection;
  return 0;
}

int sqlite3_close(void* connection) {
  (void)connection;
  return 0;
}

int sqlite3_threadsafe(void) { return 1; }
