#include "mcp/service.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "mcp/line_reader.h"
#include "mcp/protocol.h"
#include "util/text.h"

namespace ostrel::mcp {

namespace {

// Receives the response of one message, or nothing when it has none.
using Sink = std::function<void(std::optional<Json>)>;

// The responses of one batch, written as one array once all are in.
struct Batch {
  std::mutex mutex;
  std::vector<Json> responses;
  size_t outstanding = 0;
};

// A pipe whose read end becomes readable when the session must stop
// reading: the reader waits on it beside the input.
class WakePipe {
 public:
  WakePipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~WakePipe() {
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  int read_end() const { return fds_[0]; }
  // Safe from any thread, any number of times.
  void wake() const {
    const char byte = 1;
    // A full pipe is readable already: a refused write loses nothing.
    while (fds_[1] >= 0 && ::write(fds_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  int fds_[2];
};

// Reads `in_fd`, ending the input early once `wake` is readable.
ReadBytes read_until_woken(int in_fd, const WakePipe& wake) {
  return [in_fd, &wake](char* buffer, size_t size) -> ssize_t {
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {wake.read_end(), POLLIN, 0}};
    const nfds_t count = wake.read_end() >= 0 ? 2 : 1;
    if (::poll(fds, count, -1) < 0) return -1;
    if (count == 2 && fds[1].revents != 0) return 0;
    return ::read(in_fd, buffer, size);
  };
}

class Session {
 public:
  Session(const OstrelMcpServer& server, Runtime& runtime, int out_fd, const ServeOptions& options)
      : server_(server), runtime_(runtime), out_fd_(out_fd), options_(options) {}

  ServeResult run(int in_fd) {
    LineReader reader(read_until_woken(in_fd, wake_), options_.max_line);
    std::string line;
    ServeResult result;
    for (;;) {
      if (write_failure()) break;
      const auto status = reader.next(line);
      if (status == LineReader::Status::End) break;
      if (status == LineReader::Status::Failed) {
        result = {ServeResult::End::ServiceFailed, "cannot read standard input: " + reader.error()};
        break;
      }
      if (status == LineReader::Status::TooLong) {
        write_line(error_response(nullptr, {kParseError,
                                            "Parse error: the message is longer than " +
                                                std::to_string(options_.max_line) + " bytes",
                                            std::nullopt}));
        continue;
      }
      handle_line(line);
    }
    return finish(result);
  }

 private:
  // After input: waits a bounded time for the answers still to come (none
  // when output failed: no answer can be written any more), then stops
  // queued work and says how many requests go unanswered.
  ServeResult finish(ServeResult result) {
    if (!write_failure()) wait_idle(options_.exit_wait);
    result.abandoned = unanswered();
    if (result.abandoned > 0) runtime_.stopping = true;
    if (result.end != ServeResult::End::Normal) return result;
    if (auto failure = write_failure()) return {ServeResult::End::ServiceFailed, *failure, result.abandoned};
    if (!initialized_) return {ServeResult::End::HandshakeFailed, "input ended before the initialize request", 0};
    if (result.abandoned > 0) {
      result.end = ServeResult::End::ServiceFailed;
      result.message = std::to_string(result.abandoned) + " request(s) still running " +
                       std::to_string(options_.exit_wait.count()) +
                       " ms after input ended; exiting without their answers";
    }
    return result;
  }

 private:
  void handle_line(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    auto parsed = parse_line(line);
    if (!parsed) {
      write_line(error_response(nullptr, parsed.error()));
      return;
    }
    Json& value = *parsed;
    if (!value.is_array()) {
      handle_message(classify(std::move(value)), nullptr, [this](std::optional<Json> r) {
        if (r) write_line(*r);
      });
      return;
    }
    if (value.empty()) {
      write_line(error_response(nullptr, {kInvalidRequest, "Invalid Request: an empty batch", std::nullopt}));
      return;
    }
    auto batch = std::make_shared<Batch>();
    batch->outstanding = value.size();
    // Tool calls of a batch start once the whole batch has been read, so a
    // cancellation inside the batch reaches a call before it runs.
    std::vector<std::function<void()>> deferred;
    for (auto& element : value) {
      handle_message(classify(std::move(element)), &deferred, [this, batch](std::optional<Json> r) {
        std::vector<Json> done;
        {
          std::lock_guard lock(batch->mutex);
          if (r) batch->responses.push_back(std::move(*r));
          if (--batch->outstanding > 0) return;
          done.swap(batch->responses);
        }
        if (!done.empty()) write_line(Json(std::move(done)));
      });
    }
    for (auto& start : deferred) runtime_.workers.post(std::move(start));
  }

  // `deferred` collects the starts of a batch's tool calls; null outside a batch.
  using Deferred = std::vector<std::function<void()>>;

  void handle_message(Message m, Deferred* deferred, const Sink& sink) {
    switch (m.kind) {
      case MessageKind::Invalid: sink(error_response(m.id, m.error)); return;
      case MessageKind::Response: sink(std::nullopt); return;
      case MessageKind::Notification:
        handle_notification(m);
        sink(std::nullopt);
        return;
      case MessageKind::Request: handle_request(std::move(m), deferred, sink); return;
    }
  }

  void handle_notification(const Message& m) {
    if (m.method != "notifications/cancelled" || !m.params.is_object()) return;
    const auto id = m.params.find("requestId");
    if (id == m.params.end()) return;
    std::lock_guard lock(state_mutex_);
    const auto [first, last] = in_flight_.equal_range(id_key(*id));
    for (auto it = first; it != last; ++it) it->second->cancelled = true;
  }

  // Everything a request's response needs: it is sent once, unless the
  // client cancelled the request meanwhile.
  struct Pending {
    std::atomic<bool> cancelled = false;
    std::atomic<bool> answered = false;
  };

  using Respond = std::function<void(Json)>;

  Respond track(const Json& id, const Sink& sink) {
    auto pending = std::make_shared<Pending>();
    const std::string key = id_key(id);
    {
      std::lock_guard lock(state_mutex_);
      ++pending_count_;
      in_flight_.emplace(key, pending);
    }
    return [this, pending, key, sink](Json response) {
      if (pending->answered.exchange(true)) return;
      {
        std::lock_guard lock(state_mutex_);
        const auto [first, last] = in_flight_.equal_range(key);
        for (auto it = first; it != last; ++it) {
          if (it->second == pending) {
            in_flight_.erase(it);
            break;
          }
        }
      }
      if (pending->cancelled) {
        sink(std::nullopt);
      } else {
        sink(std::move(response));
      }
      std::lock_guard lock(state_mutex_);
      if (--pending_count_ == 0) idle_.notify_all();
    };
  }

  void handle_request(Message m, Deferred* deferred, const Sink& sink) {
    const Json id = m.id;
    auto respond = track(id, sink);
    const auto fail = [&](int code, std::string message) {
      respond(error_response(id, {code, std::move(message), std::nullopt}));
    };
    if (m.method == "ping") return respond(result_response(id, Json::object()));
    if (m.method == "initialize") {
      if (deferred) return fail(kInvalidRequest, "Invalid Request: initialize must not be part of a batch");
      if (initialized_) return fail(kInvalidRequest, "Invalid Request: the server is already initialized");
      initialized_ = true;
      return respond(result_response(id, server_.get_info()));
    }
    if (!initialized_) {
      return fail(kInvalidRequest, "Invalid Request: the server is not initialized; send initialize first");
    }
    if (m.method == "tools/list") return respond(result_response(id, server_.list_tools()));
    if (m.method == "tools/call") return call_tool(std::move(m), respond, deferred);
    fail(kMethodNotFound, "Method not found: " + m.method);
  }

  void call_tool(Message m, const Respond& respond, Deferred* deferred) {
    const Json id = m.id;
    const auto invalid = [&](std::string why) {
      respond(error_response(id, {kInvalidParams, "Invalid params: " + why, std::nullopt}));
    };
    if (!m.params.is_object()) return invalid("tools/call takes an object with `name` and `arguments`");
    const auto name = m.params.find("name");
    if (name == m.params.end() || !name->is_string()) return invalid("`name` must be a string");
    Json arguments = Json::object();
    if (const auto args = m.params.find("arguments"); args != m.params.end() && !args->is_null()) {
      if (!args->is_object()) return invalid("`arguments` must be an object");
      arguments = std::move(*args);
    }
    auto start = [this, id, respond, tool = name->get<std::string>(), arguments = std::move(arguments)]() mutable {
      // Once the session stops, queued calls are not started.
      if (runtime_.stopping) return respond(error_response(id, {kInternalError, std::string(kStopping), std::nullopt}));
      const auto failure = run_guarded([&] {
        server_.call_tool(tool, std::move(arguments), [id, respond](ToolOutcome outcome) {
          respond(outcome ? result_response(id, std::move(*outcome)) : error_response(id, outcome.error()));
        });
      });
      // A handler that threw before replying still gets an answer.
      if (failure) respond(error_response(id, {kInternalError, *failure, std::nullopt}));
    };
    if (deferred) {
      deferred->push_back(std::move(start));
    } else {
      runtime_.workers.post(std::move(start));
    }
  }

  // Writes one message as one line. Every line is valid UTF-8: text taken
  // from requests or from the graph is repaired on the way out. The first
  // failure stops the session.
  void write_line(const Json& message) {
    std::string text = json::write(message);
    if (!text::is_valid_utf8(text)) text = text::repair_utf8(text);
    text.push_back('\n');
    std::lock_guard lock(write_mutex_);
    if (write_failure_) return;
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(out_fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_failure_ = std::string("cannot write to standard output: ") + std::strerror(errno);
        runtime_.stopping = true;
        wake_.wake();
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  std::optional<std::string> write_failure() {
    std::lock_guard lock(write_mutex_);
    return write_failure_;
  }

  // Waits until every request is answered, or `limit` has passed.
  void wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_mutex_);
    idle_.wait_for(lock, limit, [this] { return pending_count_ == 0; });
  }

  size_t unanswered() {
    std::lock_guard lock(state_mutex_);
    return pending_count_;
  }

  const OstrelMcpServer& server_;
  Runtime& runtime_;
  int out_fd_;
  ServeOptions options_;
  WakePipe wake_;
  bool initialized_ = false;  // read and written by the reading thread only

  std::mutex write_mutex_;
  std::optional<std::string> write_failure_;

  std::mutex state_mutex_;
  std::condition_variable idle_;
  size_t pending_count_ = 0;
  std::multimap<std::string, std::shared_ptr<Pending>> in_flight_;
};

}  // namespace

ServeResult serve(const OstrelMcpServer& server, Runtime& runtime, int in_fd, int out_fd,
                  const ServeOptions& options) {
  auto session = std::make_unique<Session>(server, runtime, out_fd, options);
  const ServeResult result = session->run(in_fd);
  // Requests still running (or still queued) answer into the session: it
  // must outlive them, and the caller ends the process without joining them.
  if (result.abandoned > 0) static_cast<void>(session.release());
  return result;
}

}  // namespace ostrel::mcp
