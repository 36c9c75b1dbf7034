/* The shared library is assembled from the subsystem archives; this unit only
   gives the link a source of its own. */
int quorvenna_library_present(void) { return 1; }
