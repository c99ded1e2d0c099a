// The ordered compact writer of report records. The shared answer writer
// sorts object keys; records keep their declared key order, so they are
// written from their key tables here, with the shared string escaper.
#include <string>

#include "util/json.h"
#include "wardline/report_schema.h"

namespace ostrel::wardline::detail {

namespace {

// T must be exactly the member type that f.kind stands for, since the cast from void is unchecked.
// Callers therefore pick T inside a switch on f.kind.
template <class T>
const T& member(const FieldSpec& f, const void* record) {
  return *static_cast<const T*>(f.cslot(record));
}

void write_u64(std::string& out, uint64_t v) { out += std::to_string(v); }

void write_text_list(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::append_quoted(out, items[i]);
  }
  out.push_back(']');
}

// The child schema must be that of the list's element type, because its list functions cast the
// holder to a vector of that type. Elements go back through write_record, so nested records
// recurse.
void write_record_list(std::string& out, const RecordSchema& child, const void* holder) {
  out.push_back('[');
  const size_t n = child.list_size(holder);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out.push_back(',');
    write_record(out, child, child.list_at(holder, i));
  }
  out.push_back(']');
}

// Writes the value of `f` in `record`, or nothing and false when the value
// is absent and its key is left out.
bool write_value(std::string& out, const FieldSpec& f, const void* record) {
  switch (f.kind) {
    case FieldKind::Text:
      json::append_quoted(out, member<std::string>(f, record));
      return true;
    case FieldKind::U64:
      write_u64(out, member<uint64_t>(f, record));
      return true;
    case FieldKind::TextList:
      write_text_list(out, member<std::vector<std::string>>(f, record));
      return true;
    case FieldKind::Record:
      write_record(out, f.child(), f.cslot(record));
      return true;
    case FieldKind::RecordList:
      write_record_list(out, f.child(), f.cslot(record));
      return true;
    // Optional kinds land here even when they hold a value. The false result makes write_record
    // hand the field to write_present.
    default:
      break;
  }
  return false;
}

// Only optional kinds can be absent. An empty string, a zero or an empty list counts as present
// and is written, so omit_when_absent has no effect on such members.
bool is_absent(const FieldSpec& f, const void* record) {
  switch (f.kind) {
    case FieldKind::OptText: return !member<std::optional<std::string>>(f, record);
    case FieldKind::OptU64: return !member<std::optional<uint64_t>>(f, record);
    case FieldKind::OptBool: return !member<std::optional<bool>>(f, record);
    case FieldKind::OptTextList: return !member<std::optional<std::vector<std::string>>>(f, record);
    // Only the child's schema knows the type inside the optional, so the test goes through its
    // function, which yields null for an empty one.
    case FieldKind::OptRecord: return f.child().optional_value(f.cslot(record)) == nullptr;
    default: return false;
  }
}

// Writes a present optional value.
void write_present(std::string& out, const FieldSpec& f, const void* record) {
  // The optionals are dereferenced unchecked; write_record must have seen is_absent return false
  // first.
  switch (f.kind) {
    case FieldKind::OptText:
      json::append_quoted(out, *member<std::optional<std::string>>(f, record));
      break;
    case FieldKind::OptU64:
      write_u64(out, *member<std::optional<uint64_t>>(f, record));
      break;
    case FieldKind::OptBool:
      out += *member<std::optional<bool>>(f, record) ? "true" : "false";
      break;
    case FieldKind::OptTextList:
      write_text_list(out, *member<std::optional<std::vector<std::string>>>(f, record));
      break;
    case FieldKind::OptRecord:
      write_record(out, f.child(), f.child().optional_value(f.cslot(record)));
      break;
    default:
      break;
  }
}

}  // namespace

void write_record(std::string& out, const RecordSchema& schema, const void* record) {
  out.push_back('{');
  // A flag is used instead of the field index because leading fields may be skipped. An AnchorInfo
  // without scope starts with {"symbol": and no comma before it.
  bool first = true;
  for (const FieldSpec& f : schema.fields) {
    // Absence is settled before the comma and key are written, since an omitted field must leave
    // no trace in the output.
    const bool absent = is_absent(f, record);
    if (absent && f.omit_when_absent) continue;
    if (!first) out.push_back(',');
    first = false;
    json::append_quoted(out, f.key);
    out.push_back(':');
    if (absent) {
      out += "null";
    } else if (!write_value(out, f, record)) {
      write_present(out, f, record);
    }
  }
  out.push_back('}');
}

}  // namespace ostrel::wardline::detail
