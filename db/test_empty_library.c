/* A loadable library without a single SQLite entry point. */
int db_test_empty_library_marker(void) { return 0; }
