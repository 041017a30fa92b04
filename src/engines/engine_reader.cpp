// The reader thread of an engine process: it reads the program's output
// frame by frame, hands each answer to the request that waits for it and
// forwards progress to the page. A frame that breaks the protocol ends it.
#include "engine_process_parts.hpp"

#include "app.hpp"
#include "logging.hpp"

#include "bounded_json.hpp"
#include "utf8.hpp"

namespace br::engine {

namespace {

// What makes a parsed frame a break of the protocol, or nothing for a
// frame the reader may act on or pass over. A reply whose id is a string
// can never be matched, and one with an id but neither result nor error
// answers nothing: either way its request would wait in vain.
std::optional<std::string> protocol_fault(const SortedJson& message) {
    if (!message.is_object()) return std::nullopt;
    auto id = message.find("id");
    if (id == message.end()) return std::nullopt;
    if (message.contains("result") || message.contains("error")) {
        if (id->is_string()) return "the engine sent a reply whose id is a string (" + id->dump() + ")";
        return std::nullopt;
    }
    if (std::holds_alternative<Progress>(classify(message))) return std::nullopt;
    return "the engine sent a reply with neither result nor error (id " + id->dump() + ")";
}

}  // namespace

void engine_reader(std::string id, std::shared_ptr<PendingRequests> pending, std::shared_ptr<ProgressTarget> progress,
                   std::shared_ptr<ChildProcess> child, UniqueFd output) {
    FrameReader reader(output.get());
    std::string reason;
    bool ended = false;
    while (true) {
        FrameOutcome outcome = reader.read();
        if (auto* err = std::get_if<FrameError>(&outcome)) {
            log_error(LOG_TARGET, "[" + id + "] read failed: " + err->text);
            reason = "reading from the engine failed: " + err->text;
            break;
        }
        if (std::holds_alternative<FrameEnd>(outcome)) {
            // Expected once the host has asked the engine to stop.
            log(pending->stopping ? Level::Info : Level::Warn, LOG_TARGET, "[" + id + "] engine closed stdout");
            reason = "the engine stopped without answering";
            ended = true;
            break;
        }
        SortedJson message;
        try {
            message = parse_bounded<SortedJson>(std::get<FrameBody>(outcome).bytes);
        } catch (const std::exception& e) {
            // A frame that is not JSON leaves no way to tell which request
            // it answered: nothing the engine says can be trusted after it.
            const std::string why = replace_invalid_utf8(e.what());  // it may quote the bad bytes
            log_error(LOG_TARGET, "[" + id + "] unparseable frame: " + why);
            reason = "the engine sent a frame that is not JSON: " + why;
            break;
        }
        if (auto fault = protocol_fault(message)) {
            log_error(LOG_TARGET, "[" + id + "] " + *fault);
            reason = *fault;
            break;
        }
        Message kind = classify(message);
        if (auto* response = std::get_if<Response>(&kind)) {
            std::shared_ptr<ReplySlot> slot;
            bool known = false;
            {
                std::lock_guard lock(pending->mutex);
                auto it = pending->waiting.find(response->id);
                if (it != pending->waiting.end()) {
                    known = true;
                    slot = it->second.lock();
                    pending->waiting.erase(it);
                }
            }
            if (!known) {
                log_error(LOG_TARGET, "[" + id + "] response for unknown request " + std::to_string(response->id));
            } else if (!slot) {
                log_error(LOG_TARGET, "[" + id + "] response " + std::to_string(response->id) +
                                          " arrived after its request timed out");
            } else {
                {
                    std::lock_guard lock(slot->mutex);
                    slot->message = std::move(message);
                }
                slot->ready.notify_one();
            }
        } else if (auto* note = std::get_if<Progress>(&kind)) {
            Json payload = Json::object();
            payload["engine"] = id;
            payload["params"] = Json(note->params);
            try {
                std::lock_guard lock(progress->mutex);
                if (progress->app) progress->app->emit("bep:progress", payload);
            } catch (const std::exception& e) {
                log_warn(LOG_TARGET, "[" + id + "] cannot emit progress: " + e.what());
            }
        } else {
            log_warn(LOG_TARGET, "[" + id + "] unhandled message: " + message.dump());
        }
    }
    output.reset();
    mark_broken(*pending, id, reason);
    // An engine whose output has ended is on its way out: reap it then, so
    // it does not linger as a zombie until the next request.
    if (ended) reap_when_exited(*child);
}

std::string reader_thread_name(const std::string& engine_id) {
    std::string name = "bep-reader-" + engine_id;
    if (name.size() <= 15) return name;
    std::size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

}  // namespace br::engine
