// Requests and their answers: each request waits under its own id for the
// reply the reader thread routes to it, by its deadline; a process that can
// answer nothing more fails every request that waits on it.
#include "engine_process_parts.hpp"

#include "logging.hpp"

namespace br::engine {

void fail_pending(PendingRequests& pending, const std::string& engine_id, const std::string& reason) {
    std::map<std::uint64_t, std::weak_ptr<ReplySlot>> taken;
    {
        std::lock_guard lock(pending.mutex);
        taken.swap(pending.waiting);
    }
    for (auto& [request_id, weak] : taken) {
        auto slot = weak.lock();
        if (!slot) {
            log_warn(LOG_TARGET,
                     "[" + engine_id + "] request " + std::to_string(request_id) + " had already stopped waiting");
            continue;
        }
        {
            std::lock_guard lock(slot->mutex);
            slot->message = failure_response(engine_id, request_id, reason);
        }
        slot->ready.notify_one();
    }
}

void mark_broken(PendingRequests& pending, const std::string& engine_id, const std::string& reason) {
    {
        // Marked under the lock that requests register under, so a request
        // either sees the mark or is among those failed just below.
        std::lock_guard lock(pending.mutex);
        if (!pending.ended) pending.ended = reason;
    }
    fail_pending(pending, engine_id, reason);
}

Result<SortedJson> EngineProcess::request(const std::string& method, const SortedJson* params,
                                          std::chrono::milliseconds timeout) {
    const auto deadline = m_clock->now() + timeout;
    const std::uint64_t id = m_next_id.fetch_add(1);
    auto slot = std::make_shared<ReplySlot>();
    std::optional<std::string> ended;
    {
        std::lock_guard lock(m_pending->mutex);
        if (m_pending->ended)
            ended = m_pending->ended;
        else
            m_pending->waiting.emplace(id, slot);
    }
    if (ended) {
        // No answer can come: fail now, as the requests that were waiting
        // when the process broke did.
        return failed(read_response(failure_response(m_id, id, *ended)).error);
    }

    const std::string body = build_request(id, method, params);
    std::optional<WriteError> write_error = write_input(body, deadline);
    if (write_error) {
        {
            std::lock_guard lock(m_pending->mutex);
            m_pending->waiting.erase(id);
        }
        switch (write_error->fault) {
            case WriteFault::Io: return failed("cannot write to engine: " + write_error->text);
            case WriteFault::Woken: return failed("cannot write to engine: " + m_id + ": the engine is being stopped");
            case WriteFault::TimedOut: {
                // Part of a frame may be in the pipe, and the engine is not
                // taking more: it is replaced at the next request.
                const std::string reason = "the engine is not reading its input";
                log_error(LOG_TARGET, "[" + m_id + "] " + reason);
                mark_broken(*m_pending, m_id, reason);
                return failed("cannot write to engine: " + m_id + ": " + reason);
            }
        }
    }

    SortedJson message;
    {
        std::unique_lock lock(slot->mutex);
        if (!m_clock->wait_until(slot->ready, lock, deadline, [&] { return slot->message.has_value(); })) {
            lock.unlock();
            {
                std::lock_guard plock(m_pending->mutex);
                m_pending->waiting.erase(id);
            }
            // The answer may have landed between the deadline and the removal.
            lock.lock();
            if (!slot->message)
                return failed("engine request " + std::to_string(id) +
                              " timed out or channel closed: timed out waiting on channel");
        }
        message = std::move(*slot->message);
    }
    ResponseOutcome outcome = read_response(message);
    if (!outcome.ok) return failed(outcome.error);
    return std::move(outcome.result);
}

}  // namespace br::engine
