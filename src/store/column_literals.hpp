#pragma once
// The long sections of a save (turns, moves, evaluations) as the columns
// match_save_sections reads: text array literals, one per field.
#include "command.hpp"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace br::store_commands {

// The type of a column a binary COPY writes, as the server receives it.
enum class CopyType { Smallint, Integer, Boolean, Numeric, Text };

// The long sections a save can send as columns, each with its fields in the
// order match_save_sections reads them.
struct LongSection {
    const char* name;
    std::vector<std::string_view> fields;
    // The field holding a time, which a hash may stand for only when written out.
    std::optional<std::size_t> time_field;
    // For a section a first save copies, its fields' column types.
    std::vector<CopyType> copy_types = {};
};
const std::array<LongSection, 3>& long_sections();

// What a save's games hold in the long sections, for their hashes: per game
// id, each record of the game as the elements it sends. Off (no hashes) where
// a record's game is no whole number or a turn's time is one the server may
// read as another each time ("now").
struct GameRecords {
    bool usable = true;
    std::map<std::string, std::string> text;
};

// A section's records as match_save_sections' columns, each record's game
// beside them so a save can leave a game's records out.
struct SectionColumns {
    std::vector<std::string> columns;
    // Where each record starts in each column.
    std::vector<std::vector<std::size_t>> starts;
    // Each record's game id as the columns write it; empty without hashes.
    std::vector<std::string> games;
};

// A section's records as columns; none when a record is no object or holds a
// value only json carries as json_to_recordset reads it. Fields a record does
// not name are NULL; names the section does not know are passed over.
std::optional<SectionColumns> section_columns(const Json& rows, const LongSection& section, char tag,
                                              GameRecords& games);

// The two-dimensional array literal of a section's columns without the
// records of the games left out; none when no record is left.
std::optional<std::string> columns_literal(const SectionColumns& c, const std::set<std::string>& left_out);

// A section's records as the rows a COPY ... FROM STDIN reads in its text
// format, each led by the field `lead` (written as it is given) and each
// field the value its column literal holds; a NULL of a field named in
// `null_as` is written as the value given there, as the save puts its
// default in place of a NULL.
std::string copy_rows(const SectionColumns& c, const std::string& lead,
                      const std::map<std::size_t, std::string>& null_as = {});

// The element of record `r` in column `f`, as the column writes it.
std::string_view column_element(const SectionColumns& c, std::size_t f, std::size_t r);

// True when each record of `rows` names by its first two fields (the game id
// and the turn number) a record of `turns`, both written as that turn writes
// them: the element texts are the same, so the server reads the same values.
// A field that is NULL names no turn.
bool names_only_turns_of(const SectionColumns& rows, const SectionColumns& turns);

// The same rows as copy_rows gives, led by the uuid `lead`, in COPY's binary
// format, each field of the type given for it in `types`; none where a value
// is one the binary form cannot carry as the text form would read it (a
// number given as a text, one out of its type's range, a lead that is no
// uuid): those rows go in the text format.
std::optional<std::string> copy_binary_rows(const SectionColumns& c, std::string_view lead,
                                            const std::vector<CopyType>& types,
                                            const std::map<std::size_t, std::string>& null_as = {});

// The text COPY's text format reads as `text`.
std::string copy_field(const std::string& text);

// A one-dimensional text array literal of `items`, written as they are.
std::string text_array(const std::vector<std::string>& items);

}  // namespace br::store_commands
