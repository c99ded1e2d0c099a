// The strict reader of report records, on nlohmann-json's SAX interface.
//
// nlohmann's lexer and parser check the JSON itself (grammar, UTF-8 inside
// strings, surrogate pairs, trailing text) without recursion; the handler
// below sees every key in document order together with the raw kind of every
// number, so it can refuse what a DOM would hide: a known key given twice,
// a number that is not plain digits, a null where a value is required. It
// fills the records directly from their key tables (report_schema.h), and
// an iterator that counts the bytes handed to the lexer gives each fault its
// position.
#include <algorithm>
#include <cassert>
#include <iterator>
#include <string>

#include "util/files.h"
#include "util/json.h"
#include "wardline/report_schema.h"

namespace ostrel::wardline::detail {

namespace {

// A pointer into the text that publishes how far the lexer has read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    *cursor_ = ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_;
  const char** cursor_;
};

// One scalar event of the JSON reader.
struct Scalar {
  enum class Type { Null, Boolean, Unsigned, Negative, Float, String } type = Type::Null;
  bool boolean = false;
  uint64_t number = 0;
  std::string* text = nullptr;       // String: the unescaped text
  const std::string* raw = nullptr;  // Float: the number as written
};

// What a value is, for messages: "null", "a string", ...
std::string describe(const Scalar& v) {
  switch (v.type) {
    case Scalar::Type::Null: return "null";
    case Scalar::Type::Boolean: return "a boolean";
    case Scalar::Type::Unsigned: return "an unsigned integer";
    case Scalar::Type::Negative: return "a negative number";
    case Scalar::Type::Float:
      return v.raw->find_first_not_of("0123456789") == std::string::npos
                 ? "an integer beyond 18446744073709551615"
                 : "a number with a fraction or an exponent";
    case Scalar::Type::String: return "a string";
  }
  return "a value";
}

// What a field takes, for messages.
std::string expectation(const FieldSpec& f, bool element) {
  if (element) {
    if (f.kind == FieldKind::TextList || f.kind == FieldKind::OptTextList) return "a string";
    return "a " + std::string(f.child().name) + " object or array";
  }
  switch (f.kind) {
    case FieldKind::Text: return "a string";
    case FieldKind::OptText: return "a string or null";
    case FieldKind::U64: return "an unsigned integer written in digits";
    case FieldKind::OptU64: return "an unsigned integer written in digits, or null";
    case FieldKind::OptBool: return "true, false or null";
    case FieldKind::TextList: return "an array of strings";
    case FieldKind::OptTextList: return "an array of strings, or null";
    case FieldKind::Record: return "a " + std::string(f.child().name) + " object or array";
    case FieldKind::OptRecord: return "a " + std::string(f.child().name) + " object or array, or null";
    case FieldKind::RecordList: return "an array of " + std::string(f.child().name) + " records";
  }
  return "a value";
}

enum class FrameKind { Object, ArrayRecord, List };

// One open array or object that the reader fills.
struct Frame {
  FrameKind kind = FrameKind::Object;
  const RecordSchema* schema = nullptr;   // Object, ArrayRecord: the record's table
  void* target = nullptr;                 // the record, or the vector of a List
  const FieldSpec* list_field = nullptr;  // List: the row whose list this is
  const RecordSchema* owner = nullptr;    // List: the record holding the list
  uint64_t seen = 0;                      // Object: one bit per row given
  size_t next = 0;                        // ArrayRecord: index of the next value
  const FieldSpec* pending = nullptr;     // Object: row of the value after a key
};

// Where the next value goes.
struct Slot {
  const FieldSpec* field = nullptr;  // nullptr: the value is skipped
  void* holder = nullptr;            // the member the row names (List: the vector)
  const RecordSchema* owner = nullptr;
  bool element = false;  // one element of the list in `holder`
};

class ReportSax {
 public:
  ReportSax(const RecordSchema& root, void* record, const char* begin, const char* const* cursor)
      : root_(root), record_(record), begin_(begin), cursor_(cursor) {}

  bool null() { return scalar(Scalar{Scalar::Type::Null}); }
  bool boolean(bool b) { return scalar(Scalar{Scalar::Type::Boolean, b}); }
  bool number_integer(int64_t) { return scalar(Scalar{Scalar::Type::Negative}); }
  bool number_unsigned(uint64_t n) { return scalar(Scalar{Scalar::Type::Unsigned, false, n}); }
  bool number_float(double, const std::string& raw) {
    return scalar(Scalar{Scalar::Type::Float, false, 0, nullptr, &raw});
  }
  bool string(std::string& s) { return scalar(Scalar{Scalar::Type::String, false, 0, &s}); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(false); }
  bool end_array() { return close(); }
  bool key(std::string& k);
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& ex);

  uint64_t error_offset() const { return error_offset_; }
  const std::string& error_reason() const { return error_reason_; }

 private:
  bool fail(std::string reason) {
    error_offset_ = static_cast<uint64_t>(*cursor_ - begin_);
    error_reason_ = std::move(reason);
    return false;
  }
  bool scalar(const Scalar& v);
  bool take_slot(Slot& slot);
  bool store(const Slot& slot, const Scalar& v);
  bool store_element(const Slot& slot, const Scalar& v);
  bool open(bool is_object);
  bool open_in(const Slot& slot, bool is_object);
  void push_record(const RecordSchema& schema, void* record, bool is_object);
  bool close();
  bool check_required(const Frame& frame);
  bool type_fault(const Slot& slot, const std::string& seen);

  const RecordSchema& root_;
  void* record_;
  const char* begin_;
  const char* const* cursor_;
  std::vector<Frame> frames_;
  size_t skip_depth_ = 0;  // levels open inside a skipped value
  uint64_t error_offset_ = 0;
  std::string error_reason_;
};

bool ReportSax::type_fault(const Slot& slot, const std::string& seen) {
  const std::string where = slot.element ? "an element of \"" : "\"";
  return fail(where + std::string(slot.field->key) + "\" of " + std::string(slot.owner->name) + " must be " +
              expectation(*slot.field, slot.element) + ", not " + seen);
}

bool ReportSax::take_slot(Slot& slot) {
  Frame& top = frames_.back();
  switch (top.kind) {
    case FrameKind::Object:
      slot.field = top.pending;
      slot.owner = top.schema;
      if (slot.field) slot.holder = slot.field->slot(top.target);
      top.pending = nullptr;
      return true;
    case FrameKind::ArrayRecord:
      if (top.next >= top.schema->fields.size()) {
        return fail(std::string(top.schema->name) + " in array form holds more than " +
                    std::to_string(top.schema->fields.size()) + " values");
      }
      slot.field = &top.schema->fields[top.next++];
      slot.owner = top.schema;
      slot.holder = slot.field->slot(top.target);
      return true;
    case FrameKind::List:
      slot.field = top.list_field;
      slot.owner = top.owner;
      slot.holder = top.target;
      slot.element = true;
      return true;
  }
  return false;
}

bool ReportSax::scalar(const Scalar& v) {
  if (skip_depth_ > 0) return true;
  if (frames_.empty()) return fail("the text must hold a JSON object or array, not " + describe(v));
  Slot slot;
  if (!take_slot(slot)) return false;
  if (!slot.field) return true;
  return slot.element ? store_element(slot, v) : store(slot, v);
}

bool ReportSax::store_element(const Slot& slot, const Scalar& v) {
  const bool texts = slot.field->kind == FieldKind::TextList || slot.field->kind == FieldKind::OptTextList;
  if (!texts || v.type != Scalar::Type::String) return type_fault(slot, describe(v));
  static_cast<std::vector<std::string>*>(slot.holder)->push_back(std::move(*v.text));
  return true;
}

bool ReportSax::store(const Slot& slot, const Scalar& v) {
  using T = Scalar::Type;
  const FieldKind kind = slot.field->kind;
  const bool null_allowed = kind == FieldKind::OptText || kind == FieldKind::OptU64 || kind == FieldKind::OptBool ||
                            kind == FieldKind::OptTextList || kind == FieldKind::OptRecord;
  if (v.type == T::Null && null_allowed) return true;  // absent, as if the key were missing
  if (kind == FieldKind::Text && v.type == T::String) {
    *static_cast<std::string*>(slot.holder) = std::move(*v.text);
  } else if (kind == FieldKind::OptText && v.type == T::String) {
    static_cast<std::optional<std::string>*>(slot.holder)->emplace(std::move(*v.text));
  } else if (kind == FieldKind::U64 && v.type == T::Unsigned) {
    *static_cast<uint64_t*>(slot.holder) = v.number;
  } else if (kind == FieldKind::OptU64 && v.type == T::Unsigned) {
    static_cast<std::optional<uint64_t>*>(slot.holder)->emplace(v.number);
  } else if (kind == FieldKind::OptBool && v.type == T::Boolean) {
    static_cast<std::optional<bool>*>(slot.holder)->emplace(v.boolean);
  } else {
    return type_fault(slot, describe(v));
  }
  return true;
}

void ReportSax::push_record(const RecordSchema& schema, void* record, bool is_object) {
  Frame frame;
  frame.kind = is_object ? FrameKind::Object : FrameKind::ArrayRecord;
  frame.schema = &schema;
  frame.target = record;
  frames_.push_back(frame);
}

bool ReportSax::open_in(const Slot& slot, bool is_object) {
  const FieldSpec& f = *slot.field;
  const std::string seen = is_object ? "an object" : "an array";
  if (slot.element) {
    if (f.kind != FieldKind::RecordList) return type_fault(slot, seen);
    push_record(f.child(), f.child().open_element(slot.holder), is_object);
    return true;
  }
  switch (f.kind) {
    case FieldKind::Record:
      push_record(f.child(), slot.holder, is_object);
      return true;
    case FieldKind::OptRecord:
      push_record(f.child(), f.child().open_optional(slot.holder), is_object);
      return true;
    case FieldKind::TextList:
    case FieldKind::OptTextList:
    case FieldKind::RecordList: {
      if (is_object) return type_fault(slot, seen);
      Frame frame;
      frame.kind = FrameKind::List;
      frame.list_field = &f;
      frame.owner = slot.owner;
      frame.target = f.kind == FieldKind::OptTextList
                         ? &static_cast<std::optional<std::vector<std::string>>*>(slot.holder)->emplace()
                         : slot.holder;
      frames_.push_back(frame);
      return true;
    }
    default:
      return type_fault(slot, seen);
  }
}

bool ReportSax::open(bool is_object) {
  if (frames_.size() + skip_depth_ >= kMaxReportDepth) {
    return fail("the text nests arrays and objects deeper than " + std::to_string(kMaxReportDepth) + " levels");
  }
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return true;
  }
  if (frames_.empty()) {
    push_record(root_, record_, is_object);
    return true;
  }
  Slot slot;
  if (!take_slot(slot)) return false;
  if (!slot.field) {
    ++skip_depth_;
    return true;
  }
  return open_in(slot, is_object);
}

bool ReportSax::check_required(const Frame& frame) {
  const auto& fields = frame.schema->fields;
  if (frame.kind == FrameKind::ArrayRecord && frame.next < frame.schema->min_array) {
    return fail(std::string(frame.schema->name) + " in array form needs at least " +
                std::to_string(frame.schema->min_array) + " values, not " + std::to_string(frame.next));
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    const bool given = frame.kind == FrameKind::Object ? (frame.seen >> i & 1) != 0 : i < frame.next;
    if (fields[i].required && !given) {
      return fail("missing key \"" + std::string(fields[i].key) + "\" of " + std::string(frame.schema->name));
    }
  }
  return true;
}

bool ReportSax::close() {
  if (skip_depth_ > 0) {
    --skip_depth_;
    return true;
  }
  assert(!frames_.empty());
  const Frame& top = frames_.back();
  if (top.kind != FrameKind::List && !check_required(top)) return false;
  frames_.pop_back();
  return true;
}

bool ReportSax::key(std::string& k) {
  if (skip_depth_ > 0) return true;
  Frame& top = frames_.back();
  assert(top.kind == FrameKind::Object);
  const auto& fields = top.schema->fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key != k && (fields[i].alias.empty() || fields[i].alias != k)) continue;
    if ((top.seen >> i & 1) != 0) {
      return fail("key \"" + std::string(fields[i].key) + "\" occurs twice in one " + std::string(top.schema->name));
    }
    top.seen |= uint64_t{1} << i;
    top.pending = &fields[i];
    return true;
  }
  top.pending = nullptr;  // unknown key: its value is skipped
  return true;
}

// nlohmann's message reads "[json.exception.parse_error.101] parse error at
// line 1, column 2: syntax error ..."; the position is reported separately.
bool ReportSax::parse_error(size_t position, const std::string&, const nlohmann::detail::exception& ex) {
  std::string_view text = ex.what();
  if (const size_t bracket = text.find("] "); bracket != std::string_view::npos) text.remove_prefix(bracket + 2);
  if (const size_t colon = text.find(": "); text.starts_with("parse error") && colon != std::string_view::npos) {
    text.remove_prefix(colon + 2);
  }
  error_offset_ = position;
  error_reason_ = std::string(text);
  return false;
}

// The line and byte column of the last byte read (offset bytes read).
ReportReadError located(std::string_view text, uint64_t offset, std::string reason) {
  ReportReadError e;
  e.offset = offset;
  e.reason = std::move(reason);
  const size_t last = offset == 0 ? 0 : static_cast<size_t>(std::min<uint64_t>(offset, text.size()) - 1);
  const std::string_view before = text.substr(0, last);
  e.line = 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t line_start = before.rfind('\n');
  e.column = last - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return e;
}

}  // namespace

Expected<void, ReportReadError> read_into(std::string_view text, const RecordSchema& schema, void* record) {
  if (text.size() > kProjectFileCap) {
    return unexpected(located(text, kProjectFileCap + 1,
                              "the text is larger than " + std::to_string(kProjectFileCap) + " bytes"));
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    return unexpected(located(text, 1, "the text begins with a byte-order mark"));
  }
  const char* cursor = text.data();
  ReportSax sax(schema, record, text.data(), &cursor);
  const CountingIterator first(text.data(), &cursor);
  const CountingIterator last(text.data() + text.size(), &cursor);
  if (Json::sax_parse(first, last, &sax)) return {};
  return unexpected(located(text, sax.error_offset(), sax.error_reason()));
}

}  // namespace ostrel::wardline::detail
