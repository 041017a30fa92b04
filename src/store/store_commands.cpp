// The match and position commands: each a thin wrapper over one SQL function
// of the schema, with the page's arguments passed as statement parameters.
#include "column_literals.hpp"
#include "digests.hpp"
#include "input_checks.hpp"
#include "store_commands.hpp"
#include "store.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace br {

namespace {

using namespace store_commands;

// The host keeps one library, owned by the nil user.
const char* const kLocalOwnerId = "00000000-0000-0000-0000-000000000000";
const int kMatchListTake = 200;

// A command on the store the app keeps; refused with the fixed text when it keeps none.
template <typename Run>
Handler on_store(Run run) {
    return [run](App& app, const Args& a) -> Result<Json> {
        auto store = app.managed<Store>("store", a.command());
        if (!store) return store.error();
        return run(*store.value(), a);
    };
}

// What the server answers when a game the save left out changed after the
// save read its hash: the save is then made again with every game.
const char* const kLeftOutGameChanged = "match_save: a game left out of the save changed after its hash was read";

// A statement's outcome as the command's reply: no value, or the error.
Result<Json> answered(const Result<Json>& r) {
    if (!r) return r.error();
    return Json(nullptr);
}

// The single value a statement selected, or an empty list when it gave none.
Result<Json> list_or_empty(Result<std::optional<Json>> r) {
    if (!r) return r.error();
    return r.value() ? std::move(*r.value()) : Json::array();
}

}  // namespace

void register_store_commands(Dispatcher& d) {
    d.add("list_positions", Runs::Sync, on_store([](Store& store, const Args&) -> Result<Json> {
              return list_or_empty(store.query_json("SELECT position_list($1)", Json::array({kLocalOwnerId})));
          }));
    d.add("save_position", Runs::Sync, on_store([](Store& store, const Args& a) -> Result<Json> {
              // The arguments are read in this order, so that the first one wrong is the one named.
              std::vector<std::string> texts;
              for (const char* key : {"id", "name", "positionId", "matchId"}) {
                  auto text = text_arg(a, key);
                  if (!text) return text.error();
                  texts.push_back(std::move(text).value());
              }
              auto notes_arg = a.optional_arg<std::string>("notes");
              if (!notes_arg) return notes_arg.error();
              auto notes = std::move(notes_arg).value();
              if (notes) {
                  auto text = text_arg(a, "notes", *notes);
                  if (!text) return text.error();
                  notes = std::move(text).value();
              }
              auto now = text_arg(a, "now");
              if (!now) return now.error();
              if (is_infinite_time(Json(now.value())))
                  return Error{ErrorCode::Failed, a.invalid("now", "\"" + now.value() + "\" is no time")};
              return answered(store.execute("SELECT position_save($1, $2, $3, $4, $5, $6, $7)",
                                            Json::array({kLocalOwnerId, texts[0], texts[1], texts[2], texts[3],
                                                         notes ? Json(*notes) : Json(nullptr), now.value()})));
          }));
    d.add("delete_position", Runs::Sync, on_store([](Store& store, const Args& a) -> Result<Json> {
              auto id = text_arg(a, "id");
              if (!id) return id.error();
              Json params = Json::array({kLocalOwnerId, id.value()});
              return answered(store.execute("SELECT position_delete($1, $2)", params));
          }));
    d.add("list_matches", Runs::Sync, on_store([](Store& store, const Args&) -> Result<Json> {
              return list_or_empty(store.query_json("SELECT match_list($1)", Json::array({kMatchListTake})));
          }));
    d.add("save_match", Runs::Sync, on_store([](Store& store, const Args& a) -> Result<Json> {
              auto doc_arg = a.any_arg("doc");
              if (!doc_arg) return doc_arg.error();
              const Json& doc = *doc_arg.value();
              if (auto checked = check_match_document(a, doc); !checked) return checked.error();
              if (!doc.is_object())
                  return answered(store.execute("SELECT match_save($1::json)", Json::array({doc.dump()})));
              // The long sections go apart, so the server never splits the whole
              // document: as columns, which the server reads far faster than records
              // of json, or as json where a section holds what only json says alike.
              // With all of them as columns, the games' hashes let the save leave
              // out the games that a save before this one stored as they are.
              std::vector<std::optional<SectionColumns>> columns;
              Json as_json = Json::array();
              GameRecords games;
              char tag = 'a';
              for (const auto& section : long_sections()) {
                  auto it = doc.find(section.name);
                  columns.emplace_back();
                  if (it != doc.end()) columns.back() = section_columns(*it, section, tag, games);
                  ++tag;
                  if (columns.back() || it == doc.end() || (it->is_array() && it->empty())) {
                      as_json.push_back(nullptr);
                  } else {
                      games.usable = false;
                      as_json.push_back(it->dump());
                  }
              }
              std::map<std::string, std::string> digests;
              std::set<std::string> stored_alike;
              bool hashes_stored = false;
              auto m = doc.find("match");
              const Json* id = nullptr;
              if (m != doc.end() && m->is_object() && m->contains("id")) id = &(*m)["id"];
              if (games.usable) {
                  auto hashed = game_digests(games);
                  if (!hashed) return hashed.error();
                  digests = std::move(hashed).value();
                  if (id && id->is_string()) {
                      // With no id the store can read, there are no rows: the save
                      // refuses the id with the server's text.
                      auto stored =
                          store.execute("SELECT game_id, digest FROM match_game_digests($1)", Json::array({*id}));
                      if (stored) {
                          for (const auto& row : stored.value()) {
                              hashes_stored = true;
                              auto d = digests.find(row.value("game_id", ""));
                              if (d != digests.end() && d->second == row.value("digest", ""))
                                  stored_alike.insert(d->first);
                          }
                      }
                  }
              }
              // The rest of the document, as dump writes it without the long
              // sections: written here, so the document is never copied to drop them.
              std::string head_text = "{";
              for (const auto& [key, value] : doc.items()) {
                  bool is_long = std::any_of(long_sections().begin(), long_sections().end(),
                                             [&name = key](const LongSection& s) { return name == s.name; });
                  if (is_long) continue;
                  if (head_text.size() > 1) head_text += ',';
                  head_text += Json(key).dump();
                  head_text += ':';
                  head_text += value.dump();
              }
              head_text += '}';
              Json head = std::move(head_text), digest_games = nullptr, digest_texts = nullptr;
              if (games.usable) {
                  std::vector<std::string> ids, texts;
                  for (const auto& [game, digest] : digests) {
                      ids.push_back(game);
                      texts.push_back(digest);
                  }
                  digest_games = text_array(ids);
                  digest_texts = text_array(texts);
              }
              // The save's parameters; with `copy_follows` the moves and the
              // evaluations are left to a copy after it, which names the
              // engines in `copied_engines`.
              auto save_params = [&](const std::set<std::string>& left_out, bool copy_follows,
                                     const std::string& copied_engines = "") {
                  Json params = Json::array({head, as_json[0], as_json[1], as_json[2]});
                  for (std::size_t s = 0; s < columns.size(); ++s) {
                      const auto& c = columns[s];
                      auto literal = c && (s == 0 || !copy_follows) ? columns_literal(*c, left_out) : std::nullopt;
                      params.push_back(literal ? Json(std::move(*literal)) : Json(nullptr));
                  }
                  params.push_back(digest_games);
                  params.push_back(digest_texts);
                  params.push_back(left_out.empty() ? Json(nullptr)
                                                    : Json(text_array({left_out.begin(), left_out.end()})));
                  if (copy_follows) {
                      params.push_back(true);
                      params.push_back(copied_engines);
                  }
                  return params;
              };
              const std::string save_sql =
                  "SELECT match_save_sections($1::jsonb, $2::json, $3::json, $4::json, $5::text[], $6::text[], "
                  "$7::text[], $8::text[], $9::text[], $10::text[]";
              auto save = [&](const std::set<std::string>& left_out) {
                  return store.execute(save_sql + ")", save_params(left_out, false));
              };
              // A match whose games the store holds no hash of is most likely new:
              // its moves and evaluations sent as columns, most of its rows, are
              // copied into their tables, which the server writes in bulk and reads
              // faster than the arrays it would unnest. The copy writes them with
              // the checks of their references off: it is taken only where each
              // of them names a turn the save writes, and the save checks their
              // engines. Whatever that transaction refuses, a move or evaluation
              // of no turn sent, or a match that holds turns after all, sends the
              // save down the road below, which refuses each document with its
              // own text.
              auto names_sent_turns = [&](const std::optional<SectionColumns>& c) {
                  return !c || (columns[0] && names_only_turns_of(*c, *columns[0]));
              };
              if (!hashes_stored && (columns[1] || columns[2]) && id && id->is_string() &&
                  names_sent_turns(columns[1]) && names_sent_turns(columns[2])) {
                  const auto& moves = long_sections()[1];
                  const auto& evals = long_sections()[2];
                  auto copy_sql = [](const char* table, const LongSection& section) {
                      std::string sql = std::string("COPY ") + table + " (match_id";
                      for (auto field : section.fields) sql.append(", ").append(field);
                      return sql + ") FROM STDIN";
                  };
                  // The flags of a move the save writes as false where the record holds none.
                  std::map<std::size_t, std::string> move_flags;
                  for (std::size_t f = 0; f < moves.fields.size(); ++f)
                      if (moves.fields[f] == "is_hit" || moves.fields[f] == "is_bear_off") move_flags[f] = "false";
                  std::string lead = copy_field(id->get<std::string>());
                  std::set<std::string_view> engines;
                  if (columns[2]) {
                      auto engine = static_cast<std::size_t>(
                          std::find(evals.fields.begin(), evals.fields.end(), "engine_id") - evals.fields.begin());
                      for (std::size_t r = 0; r < columns[2]->games.size(); ++r)
                          engines.insert(column_element(*columns[2], engine, r));
                  }
                  std::vector<StoreStep> steps;
                  steps.push_back({save_sql + ", $11::boolean, $12::text[])",
                                   save_params({}, true, text_array({engines.begin(), engines.end()})), std::nullopt});
                  // In the binary format where its values allow, which the server
                  // reads without parsing each number; else as text.
                  auto copy = [&](const char* table, const LongSection& section, const SectionColumns& c,
                                  const std::map<std::size_t, std::string>& null_as) {
                      auto binary = copy_binary_rows(c, id->get_ref<const std::string&>(), section.copy_types, null_as);
                      if (binary)
                          return StoreStep{copy_sql(table, section) + " (FORMAT binary)", Json::array(),
                                           std::move(binary)};
                      return StoreStep{copy_sql(table, section), Json::array(), copy_rows(c, lead, null_as)};
                  };
                  if (columns[1]) steps.push_back(copy("turn_move", moves, *columns[1], move_flags));
                  if (columns[2]) steps.push_back(copy("turn_eval", evals, *columns[2], {}));
                  // A refused copy is saved again below, where a refusal gets its own text.
                  if (store.transaction(std::move(steps))) return Json(nullptr);
              }
              auto saved = save(stored_alike);
              if (!saved && !stored_alike.empty() && saved.error().message == kLeftOutGameChanged) saved = save({});
              return answered(saved);
          }));
    d.add("load_match", Runs::Sync, on_store([](Store& store, const Args& a) -> Result<Json> {
              auto id = text_arg(a, "id");
              if (!id) return id.error();
              // The document goes to the page as the server wrote it.
              auto v = store.query_text("SELECT match_load($1)", Json::array({id.value()}));
              if (!v) return v.error();
              if (!v.value()) return Error{ErrorCode::Failed, "match " + id.value() + " not found"};
              return json_text(*v.value());
          }));
    d.add("delete_match", Runs::Sync, on_store([](Store& store, const Args& a) -> Result<Json> {
              auto id = text_arg(a, "id");
              if (!id) return id.error();
              return answered(store.execute("SELECT match_delete($1)", Json::array({id.value()})));
          }));
}

}  // namespace br
