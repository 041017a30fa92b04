// Position keys and the position library's functions.
#include "store_test_documents.hpp"
#include "store_test_support.hpp"

#include <gtest/gtest.h>

namespace br::test {
namespace {

// Two different owners of library entries. Most tests save under the first; the second shows that
// one owner's entries can be neither listed, overwritten nor deleted by another.
const char* const kOwner = "00000000-0000-0000-0000-000000000000";
const char* const kOther = "11111111-1111-1111-1111-111111111111";

// Gives the first column of the first row as text, so the statement should select a single value.
// A JSON string comes back without quotes and anything else as its JSON form: the integer 10 as
// "10", a boolean as "true".
std::string query_text(const std::string& sql, const Json& params) {
    Json rows = must(shared_store()->execute(sql, params));
    const Json& v = rows[0].begin().value();
    return v.is_string() ? v.get<std::string>() : v.dump();
}

TEST(PositionKey, RoundTripsAndAcceptsTheUrlAlphabet) {
    for (const std::string& id : {std::string(kStartPosition), position_id(1), position_id(77), position_id(4242)}) {
        // The 14 base64 characters of an id carry 84 bits, of which the key keeps 80, hence 10
        // bytes.
        EXPECT_EQ(query_text("SELECT length(gnubg_position_key($1))", Json::array({id})), "10") << id;
        EXPECT_EQ(query_text("SELECT gnubg_position_id(gnubg_position_key($1))", Json::array({id})), id);
    }
    EXPECT_EQ(
        query_text("SELECT gnubg_position_key('4HPwATDgc/ABMA') = gnubg_position_key('4HPwATDgc_ABMA')", Json::array()),
        "true");
    // Ids are read back in the standard alphabet whichever one they came in: '-' returns as '+'
    // and '_' as '/'.
    EXPECT_EQ(query_text("SELECT gnubg_position_id(gnubg_position_key('a-b_AAAAAAAAAA'))", Json::array()),
              "a+b/AAAAAAAAAA");
    EXPECT_EQ(query_text("SELECT gnubg_position_key(NULL) IS NULL", Json::array()), "true");
    // A text too short for a position must raise an error, while NULL above passes through as
    // NULL.
    EXPECT_NE(error_of(shared_store()->execute("SELECT gnubg_position_key('abc')", Json::array())), "");
}

class PositionLibrary : public ::testing::Test {
protected:
    // The tests check exact list sizes and save the same positions for the same owner, so each
    // begins with an empty table.
    void SetUp() override { must(shared_store()->execute("DELETE FROM saved_position", Json::array())); }
    static std::string save(const std::string& owner, const std::string& id, const std::string& name,
                            const std::string& pos, const Json& notes, const std::string& now) {
        // Returns the id of the entry that now holds the position, which need not be the `id`
        // passed in. The match id is always kStartMatch.
        return query_text("SELECT position_save($1, $2, $3, $4, $5, $6, $7)",
                          Json::array({owner, id, name, pos, kStartMatch, notes, now}));
    }
    // The save's outcome, with any name and match id (null included).
    static Result<Json> try_save(const std::string& owner, const std::string& id, const Json& name,
                                 const std::string& pos, const Json& match, const Json& notes, const std::string& now) {
        return shared_store()->execute("SELECT position_save($1, $2, $3, $4, $5, $6, $7)",
                                       Json::array({owner, id, name, pos, match, notes, now}));
    }
    static std::string save_error(const std::string& owner, const std::string& id, const std::string& name,
                                  const std::string& pos, const Json& notes, const std::string& now) {
        return error_of(try_save(owner, id, name, pos, kStartMatch, notes, now));
    }
    static Json list(const std::string& owner) {
        // The dereference needs a value, so position_list must give an empty array, not NULL, for
        // an owner without entries.
        return *must(shared_store()->query_json("SELECT position_list($1)", Json::array({owner})));
    }
};

TEST_F(PositionLibrary, SavingAPositionTheLibraryHoldsEditsThatEntry) {
    const std::string a = match_uuid(101), b = match_uuid(102);
    EXPECT_EQ(save(kOwner, a, "Opening", kStartPosition, nullptr, "2026-12-01T10:00:00Z"), a);
    // The id is new, but the '_' spelling gives the same key as kStartPosition, so entry `a` is
    // edited and its id returned; `b` is never stored.
    EXPECT_EQ(save(kOwner, b, "Renamed", "4HPwATDgc_ABMA", "note", "2026-12-02T10:00:00Z"), a);
    Json l = list(kOwner);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]["id"], a);
    EXPECT_EQ(l[0]["name"], "Renamed");
    EXPECT_EQ(l[0]["notes"], "note");
    EXPECT_EQ(l[0]["positionId"], kStartPosition);
    EXPECT_EQ(l[0]["matchId"], kStartMatch);
    // Creation time stays from the first save and only the update time moves on. The offset is
    // +00:00 because the session runs in UTC.
    EXPECT_EQ(l[0]["createdUtc"], "2026-12-01T10:00:00+00:00");
    EXPECT_EQ(l[0]["updatedUtc"], "2026-12-02T10:00:00+00:00");
}

TEST_F(PositionLibrary, EditMovesAnEntryKeepsCreationAndListsNewestFirst) {
    const std::string a = match_uuid(103), b = match_uuid(104);
    save(kOwner, a, "A", position_id(1), nullptr, "2026-12-01T10:00:00Z");
    save(kOwner, b, "B", position_id(2), nullptr, "2026-12-02T10:00:00Z");
    // Here the id is already in the library, so the entry itself takes the new position.
    EXPECT_EQ(save(kOwner, a, "A moved", position_id(3), nullptr, "2026-12-03T10:00:00Z"), a);
    Json l = list(kOwner);
    ASSERT_EQ(l.size(), 2u);
    // The order follows the last update: `a` was created before `b` but changed a day after it, so
    // it leads.
    EXPECT_EQ(l[0]["id"], a);
    EXPECT_EQ(l[0]["positionId"], position_id(3));
    EXPECT_EQ(l[0]["createdUtc"], "2026-12-01T10:00:00+00:00");
    EXPECT_EQ(l[1]["id"], b);
    // Moving onto a position another entry holds breaks the owner's pair.
    std::string moved = save_error(kOwner, a, "A", position_id(2), nullptr, "2026-12-04T10:00:00Z");
    // Both entries share kStartMatch, so position 2 would repeat the pair held by `b`. The
    // constraint's name is looked for in the message, so renaming it in the schema means changing
    // it here.
    EXPECT_NE(moved.find("uq_saved_position_owner_pair"), std::string::npos) << moved;
}

TEST_F(PositionLibrary, OwnersAreKeptApart) {
    const std::string a = match_uuid(105);
    save(kOwner, a, "Mine", kStartPosition, nullptr, "2026-12-01T10:00:00Z");
    EXPECT_EQ(save_error(kOther, a, "Theirs", kStartPosition, nullptr, "2026-12-01T10:00:00Z"),
              "saved position " + a + " belongs to another owner");
    EXPECT_EQ(list(kOther), Json::array());
    // Deleting another owner's entry is no error; it just removes nothing, as the next list shows.
    must(shared_store()->execute("SELECT position_delete($1, $2)", Json::array({kOther, a})));
    EXPECT_EQ(list(kOwner).size(), 1u);
    must(shared_store()->execute("SELECT position_delete($1, $2)", Json::array({kOwner, a})));
    EXPECT_EQ(list(kOwner), Json::array());
}

TEST_F(PositionLibrary, RefusesWhatTheTableCannotHold) {
    const std::string a = match_uuid(106);
    // Each case breaks one column's rule and keeps the other values valid: a name one character
    // over 200, a null name, and a match id longer than 12.
    for (const auto& [name, match, error] : std::vector<std::tuple<Json, Json, std::string>>{
             {std::string(201, 'n'), kStartMatch, "character varying(200)"},
             {nullptr, kStartMatch, "null value in column \"name\""},
             {"ok", "cAgAAAAAAAAAA", "character varying(12)"}}) {
        std::string refused = error_of(try_save(kOwner, a, name, kStartPosition, match, nullptr, "2026-12-01"));
        EXPECT_NE(refused.find(error), std::string::npos) << "accepted " << name << ": " << refused;
    }
    // A refused save must leave no row behind.
    EXPECT_EQ(list(kOwner), Json::array());
}

}  // namespace
}  // namespace br::test
