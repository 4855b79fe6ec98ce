# Writes a C++ source holding files as byte strings:
#   cmake -DOUTPUT=out.cpp -DFUNCTION=name -DROOT=dir -DFILES="a;b" -P embed.cmake
# The function returns a span of kestrabel::desktop::Asset {path, bytes},
# paths relative to ROOT with a leading "/".
set(body "")
foreach(file ${FILES})
  file(READ ${ROOT}/${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND body "    {\"/${file}\", std::string_view(\"${escaped}\", ${size})},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from the files beside the program's sources; do not edit.\n#include \"assets.hpp\"\n\nnamespace kestrabel::desktop {\n\nstd::span<const Asset> ${FUNCTION}() {\n  static const Asset assets[] = {\n${body}  };\n  return assets;\n}\n\n}  // namespace kestrabel::desktop\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
