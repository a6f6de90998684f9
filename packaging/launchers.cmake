# The desktop entry and the session-bus service, naming the installed program by its path.
# Included by the install with CIRROLUX_PROGRAM, CIRROLUX_LAUNCHER_SOURCE_DIR and
# CIRROLUX_LAUNCHER_OUTPUT_DIR set. A path with a blank or another character that their command
# lines reserve (a prefix in "~/My Programs") is quoted, the characters a quoted argument escapes
# escaped with a backslash; the desktop entry escapes its backslashes once more, as its values do,
# and writes a percent sign as "%%", since one alone starts a field code ("%F"), and a line break
# or tab as its escape.
# Also run as a script (cmake -DCIRROLUX_PROGRAM=... -P launchers.cmake) by scripts/run.sh, for the
# program of a checkout, with an entry ID and a name of its own (CIRROLUX_DESKTOP_ENTRY_ID,
# CIRROLUX_DESKTOP_ENTRY_NAME).
if(NOT DEFINED CIRROLUX_DESKTOP_ENTRY_ID)
  set(CIRROLUX_DESKTOP_ENTRY_ID org.cirrolux.Cirrolux)
endif()
if(NOT DEFINED CIRROLUX_DESKTOP_ENTRY_NAME)
  set(CIRROLUX_DESKTOP_ENTRY_NAME Cirrolux)
endif()
set(CIRROLUX_EXEC "${CIRROLUX_PROGRAM}")
if(CIRROLUX_PROGRAM MATCHES "[] \t\n\"'\\><~|&;$*?#()`[]")
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" escaped "${CIRROLUX_PROGRAM}")
  set(CIRROLUX_EXEC "\"${escaped}\"")
endif()
configure_file("${CIRROLUX_LAUNCHER_SOURCE_DIR}/org.cirrolux.Cirrolux.service.in"
               "${CIRROLUX_LAUNCHER_OUTPUT_DIR}/org.cirrolux.Cirrolux.service" @ONLY)
string(REPLACE "\\" "\\\\" CIRROLUX_EXEC "${CIRROLUX_EXEC}")
string(REPLACE "%" "%%" CIRROLUX_EXEC "${CIRROLUX_EXEC}")
string(REPLACE "\n" "\\n" CIRROLUX_EXEC "${CIRROLUX_EXEC}")
string(REPLACE "\t" "\\t" CIRROLUX_EXEC "${CIRROLUX_EXEC}")
string(REPLACE "\r" "\\r" CIRROLUX_EXEC "${CIRROLUX_EXEC}")
configure_file("${CIRROLUX_LAUNCHER_SOURCE_DIR}/org.cirrolux.Cirrolux.desktop.in"
               "${CIRROLUX_LAUNCHER_OUTPUT_DIR}/${CIRROLUX_DESKTOP_ENTRY_ID}.desktop" @ONLY)
