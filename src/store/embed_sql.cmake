# Writes the store's two SQL texts into a C++ source as raw string literals,
# byte for byte, so the schema version the program computes is the digest of
# exactly the files in the source tree.
file(READ ${SCHEMA_SQL} schema)
file(READ ${CARRY_FORWARD_SQL} carry)
foreach(text schema carry)
  string(FIND "${${text}}" ")brsql\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "an SQL text holds the raw string's closing delimiter")
  endif()
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from schema.sql and carry_forward.sql; do not edit.
#include \"schema_install.hpp\"

namespace br {

namespace {
const char kSchema[] = R\"brsql(${schema})brsql\";
const char kCarryForward[] = R\"brsql(${carry})brsql\";
}  // namespace

SchemaTexts builtin_schema() {
    return {std::string_view(kSchema, sizeof kSchema - 1), std::string_view(kCarryForward, sizeof kCarryForward - 1)};
}

}  // namespace br
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
