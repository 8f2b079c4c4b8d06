# Read by ctest after the discovered tests. Without timings of an earlier run
# (a clean clone, as CI builds) ctest starts tests in the order they are
# listed, and the journey, by far the longest, would start last and run
# alone at the end; on a small machine that is minutes of idle cores.
set_tests_properties(e2e.FirstRoll.FromScanPaneToExportedFiles PROPERTIES COST 1000000)
