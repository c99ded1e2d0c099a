// Fuzz target of the server's input side: any bytes are split into lines by
// the line reader (with a small line limit, read in chunks of varying size,
// so over-long lines and their tails are exercised), and every line is read
// as a message. The reader must give exactly the input's lines, each
// over-long one as one refusal and nothing of it as a line; whatever is
// answered must write as UTF-8.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mcp/line_reader.h"
#include "mcp/protocol.h"
#include "util/json.h"
#include "util/text.h"

namespace {

constexpr size_t kLimit = 64;

void require(bool condition) {
  if (!condition) std::abort();
}

// Reads one line as the server does, answering it into nothing.
void answer(std::string_view line) {
  auto parsed = ostrel::mcp::parse_line(line);
  if (!parsed) {
    require(ostrel::text::is_valid_utf8(parsed.error().message));
    return;
  }
  auto values = parsed->is_array() ? std::move(*parsed) : ostrel::Json::array({std::move(*parsed)});
  for (auto& value : values) {
    const auto message = ostrel::mcp::classify(std::move(value));
    if (message.kind == ostrel::mcp::MessageKind::Invalid) {
      const std::string text = ostrel::json::write(ostrel::mcp::error_response(message.id, message.error));
      require(ostrel::text::is_valid_utf8(text));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t offset = 0;
  size_t chunk = 1;
  ostrel::mcp::LineReader reader(
      [&](char* buffer, size_t room) -> ssize_t {
        const size_t n = std::min({room, input.size() - offset, chunk});
        std::memcpy(buffer, input.data() + offset, n);
        offset += n;
        chunk = chunk % 97 + 13;  // chunk sizes that straddle the limit
        return static_cast<ssize_t>(n);
      },
      kLimit);
  // The expected lines: the pieces between newlines, the last one only
  // when it is not empty.
  std::string_view rest = input;
  std::string line;
  while (!rest.empty()) {
    const size_t nl = std::min(rest.find('\n'), rest.size());
    const std::string_view expected = rest.substr(0, nl);
    rest.remove_prefix(std::min(nl + 1, rest.size()));
    const auto status = reader.next(line);
    if (expected.size() > kLimit) {
      require(status == ostrel::mcp::LineReader::Status::TooLong);
      continue;
    }
    require(status == ostrel::mcp::LineReader::Status::Line && line == expected);
    answer(line);
  }
  require(reader.next(line) == ostrel::mcp::LineReader::Status::End);
  require(reader.next(line) == ostrel::mcp::LineReader::Status::End);
  require(offset == size);
  return 0;
}
