# Run by `cmake --install`: writes the desktop entry with the program's path
# under the prefix being installed to (without DESTDIR, which only stages the
# files) and installs it. Set beforehand: KESTRABEL_ENTRY_TEMPLATE,
# KESTRABEL_ENTRY_FILE.
set(program "${CMAKE_INSTALL_PREFIX}/bin/kestrabel-desktop")
# A line break cannot stand in a value, and GLib looks for the program named
# by Exec before it reads "%%" as "%".
if(program MATCHES "[\n\r\t%]")
  message(FATAL_ERROR "The install prefix ${CMAKE_INSTALL_PREFIX} holds a % or a control character: a desktop entry cannot start a program there")
endif()
# Exec is quoted: inside the quotes \ " ` $ take a backslash, and then, as in
# every value, each backslash is doubled. TryExec is a plain value: only its
# backslashes are doubled.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REGEX REPLACE "([\"`$])" "\\\\\\1" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(KESTRABEL_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" KESTRABEL_TRY_EXEC "${program}")
configure_file("${KESTRABEL_ENTRY_TEMPLATE}" "${KESTRABEL_ENTRY_FILE}" @ONLY)
file(INSTALL "${KESTRABEL_ENTRY_FILE}" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
