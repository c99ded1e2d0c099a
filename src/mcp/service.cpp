#include "mcp/service.h"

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

#include "mcp/protocol.h"

namespace ostrel::mcp {

namespace {

// Receives the response of one message, or nothing when it has none.
using Sink = std::function<void(std::optional<Json>)>;

// Splits input into lines; an over-long line is reported rather than held.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  enum class Status { Line, TooLong, End, Failed };

  Status next(std::string& line) {
    for (;;) {
      if (const auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        const bool was_skipping = skipping_;
        skipping_ = false;
        line.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        if (was_skipping) return Status::TooLong;
        return Status::Line;
      }
      scanned_ = buffer_.size();
      if (buffer_.size() > kMaxLineBytes) {
        skipping_ = true;
        buffer_.clear();
        scanned_ = 0;
      }
      char chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = std::strerror(errno);
        return Status::Failed;
      }
      if (n == 0) {
        if (skipping_) {
          skipping_ = false;
          return Status::TooLong;
        }
        if (buffer_.empty()) return Status::End;
        line.swap(buffer_);  // a last line without its newline
        buffer_.clear();
        scanned_ = 0;
        return Status::Line;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  const std::string& error() const { return error_; }

 private:
  int fd_;
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ known to hold no newline
  bool skipping_ = false;
  std::string error_;
};

// The responses of one batch, written as one array once all are in.
struct Batch {
  std::mutex mutex;
  std::vector<Json> responses;
  size_t outstanding = 0;
};

class Session {
 public:
  Session(const OstrelMcpServer& server, Runtime& runtime, int out_fd)
      : server_(server), runtime_(runtime), out_fd_(out_fd) {}

  ServeResult run(int in_fd) {
    LineReader reader(in_fd);
    std::string line;
    ServeResult result;
    for (;;) {
      if (auto failure = write_failure()) {
        result = {ServeResult::End::ServiceFailed, *failure};
        break;
      }
      const auto status = reader.next(line);
      if (status == LineReader::Status::End) break;
      if (status == LineReader::Status::Failed) {
        result = {ServeResult::End::ServiceFailed, "cannot read standard input: " + reader.error()};
        break;
      }
      if (status == LineReader::Status::TooLong) {
        write_line(error_response(nullptr, {kParseError,
                                            "Parse error: the message is longer than " +
                                                std::to_string(kMaxLineBytes) + " bytes",
                                            std::nullopt}));
        continue;
      }
      handle_line(line);
    }
    wait_idle();
    if (result.end == ServeResult::End::Normal) {
      if (auto failure = write_failure()) {
        result = {ServeResult::End::ServiceFailed, *failure};
      } else if (!initialized_) {
        result = {ServeResult::End::HandshakeFailed, "input ended before the initialize request"};
      }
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

  void write_line(const Json& message) {
    std::string text = json::write(message);
    text.push_back('\n');
    std::lock_guard lock(write_mutex_);
    if (write_failure_) return;
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(out_fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_failure_ = std::string("cannot write to standard output: ") + std::strerror(errno);
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  std::optional<std::string> write_failure() {
    std::lock_guard lock(write_mutex_);
    return write_failure_;
  }

  void wait_idle() {
    std::unique_lock lock(state_mutex_);
    idle_.wait(lock, [this] { return pending_count_ == 0; });
  }

  const OstrelMcpServer& server_;
  Runtime& runtime_;
  int out_fd_;
  bool initialized_ = false;  // read and written by the reading thread only

  std::mutex write_mutex_;
  std::optional<std::string> write_failure_;

  std::mutex state_mutex_;
  std::condition_variable idle_;
  size_t pending_count_ = 0;
  std::multimap<std::string, std::shared_ptr<Pending>> in_flight_;
};

}  // namespace

ServeResult serve(const OstrelMcpServer& server, Runtime& runtime, int in_fd, int out_fd) {
  Session session(server, runtime, out_fd);
  return session.run(in_fd);
}

}  // namespace ostrel::mcp
