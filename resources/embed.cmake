# Turns a catalogue text file into a C++ source that holds it as one string.
file(READ ${IN} content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <string_view>\nnamespace resources {\nstatic const unsigned char k_${NAME}[] = {${bytes} 0};\nstd::string_view Catalogue_${NAME}() { return {reinterpret_cast<const char*>(k_${NAME}), sizeof(k_${NAME}) - 1}; }\n}\n")
