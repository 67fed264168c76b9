# The GoogleTest suites of windows_tests, each run under Wine as a CTest
# entry of its own (tests/CMakeLists.txt), so that suites run side by side.
# The program cannot be asked at configure time, so the list is kept here;
# the entry windows_tests_suites fails when it and the suites the program
# holds differ.
set(WINDOWS_TESTS_SUITES
  ProxyTest
  VoiceAgentExeTest
  ProcessLauncherTest
  PlayTest
  ApplicationManifest
  LauncherExeTest
  LogErrorOnWindows
  SelfUpdateExeTest
  GameDetectionOnWindows
  PatchPathOnWindows
  GdiCanvasTest
  Artwork
  CrashReportTest
  UpdateWindowTest
  PatchAgainstThePublishedSite
  NewsSiteTest
  FetchTest
  Transfers/UpdateSiteTest
)
