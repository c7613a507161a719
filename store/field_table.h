// A record class's fields as one table: each key once, in the order the
// class writes them, with how the value is written and cleared and where it
// lies in the record. set_field, clear, write_fields and read_fields walk
// the table, so adding a field is adding its line; a key twice does not
// compile. Pieces with keys of their
// own (a base class, a sub-object) stand in the table as parts, at the place
// their keys take in the file.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "store/codes.h"
#include "store/data_file.h"
#include "store/data_object_list.h"
#include "store/field_value.h"
#include "store/record_bases.h"

namespace tlv {

// How a field's value goes into the file.
enum class Put : std::uint8_t {
  Value,    // the text, left out when empty
  Text,     // the text, written also when empty
  Integer,  // its integer reading as "%d": an empty value writes "0"
  IntegerIfSet,  // its integer reading as "%d", left out when empty
  None,     // never stored: a value only set_field takes (a form's part)
};

// What clear does to a field.
enum class Clear : std::uint8_t {
  Reset,  // the value's own reset
  Empty,  // emptied, whatever the value's own default
  Set,    // set to the line's text
  Call,   // given to the line's step (a default known only at run time)
  Keep,   // left as it is
};

// Whether set_field reaches the field by its key.
enum class Settable : std::uint8_t {
  ByKey,
  No,
  Step,  // by its key, through the line's step (a text checked or turned first)
};

// How a stored field is read.
enum class Read : std::uint8_t {
  Found,  // from the one walk over the record's fields
  Get,    // through the file's get, which leaves its field current
};

// Whether a line is written, or read, for this record: a rule of the
// record's kind or state (a system record's keys, a list's short reads).
template <class R>
using LineIf = bool (*)(const R&);
template <class R>
constexpr bool always(const R&) {
  return true;
}
template <class R>
constexpr bool never(const R&) {
  return false;
}

// Whether an id list's or a base's failed read ends the record's read.
enum class ReadFailure : std::uint8_t {
  Stops,    // its code ends the walk
  Ignored,  // the walk goes on: the record stays readable
};

// The clear of one line: a Clear, a text to set or a step to call.
struct Cleared {
  constexpr Cleared(Clear how = Clear::Reset) : how(how) {}
  constexpr Cleared(const char* text) : how(Clear::Set), text(text) {}
  constexpr Cleared(void (*step)(FieldValue&)) : how(Clear::Call), step(step) {}
  Clear how;
  const char* text = nullptr;
  void (*step)(FieldValue&) = nullptr;
};

// A piece of the record that handles its keys itself; any step may be null.
// set answers kUnknownKey for a key not its own.
template <class R>
struct FieldPart {
  int (*set)(R&, const char* key, const char* text) = nullptr;
  void (*clear)(R&) = nullptr;
  int (*write)(R&, DataFile&) = nullptr;
  int (*read)(R&, DataFile&) = nullptr;
};

// What a line of a table stands for.
enum class LineKind : std::uint8_t {
  Value,
  List,
  Part,
  // The older key of a field: written empty so that an old value goes, read
  // into the field while the field's own key left it empty.
  OldKey,
};

// One line of a table: a field (value or id list) or a part.
template <class R>
struct FieldSpec {
  using Record = R;
  // Told apart by this, never by comparing the pointers below with null:
  // GCC takes such a comparison for no constant under the sanitizers.
  LineKind kind = LineKind::Part;
  std::string_view key;                // empty for a part
  FieldValue& (*value)(R&) = nullptr;  // a field's value
  DataObjectList& (*list)(R&) = nullptr;  // or an id list kept as a sub-object
  Put put = Put::Value;
  Cleared cleared = {};
  Settable settable = Settable::ByKey;
  bool duplicates = false;  // an id list's ids may repeat
  ReadFailure list_read = ReadFailure::Stops;  // an id list's
  FieldPart<R> part = {};
  Read read = Read::Found;
  LineIf<R> written_when = always<R>;
  LineIf<R> read_when = always<R>;
  int (*set_step)(R&, const char* text) = nullptr;  // Settable::Step's
  bool exact_case = false;  // set_field takes the key only with its case

  constexpr bool stored() const { return (kind == LineKind::Value && put != Put::None) || kind == LineKind::OldKey; }
  // Stored and read from the one walk over the record.
  constexpr bool found() const { return stored() && read == Read::Found; }

  // The line with one rule changed, for use after field(), id_list() or part().
  constexpr FieldSpec written_if(LineIf<R> when) const { return with(&FieldSpec::written_when, when); }
  constexpr FieldSpec read_if(LineIf<R> when) const { return with(&FieldSpec::read_when, when); }
  constexpr FieldSpec read_by_get() const { return with(&FieldSpec::read, Read::Get); }
  constexpr FieldSpec set_by(int (*step)(R&, const char* text)) const {
    return with(&FieldSpec::settable, Settable::Step).with(&FieldSpec::set_step, step);
  }
  constexpr FieldSpec case_sensitive() const { return with(&FieldSpec::exact_case, true); }
  // An id list left as it is by clear (another table of the record clears it).
  constexpr FieldSpec kept_on_clear() const { return with(&FieldSpec::cleared, Clear::Keep); }

 private:
  template <typename M, typename V>
  constexpr FieldSpec with(M FieldSpec::*member, V value) const {
    FieldSpec s = *this;
    s.*member = value;
    return s;
  }
};

namespace field_table_detail {

template <class T>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
};

template <auto First, auto... Rest>
struct FirstClass {
  using Class = typename MemberOf<decltype(First)>::Class;
};
template <auto... Members>
using ClassOf = typename FirstClass<Members...>::Class;

// The object at the end of a path of members (a member of a member ...).
template <auto First, auto... Rest>
auto& at(ClassOf<First>& r) {
  return ((r.*First) .* ... .* Rest);
}

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

}  // namespace field_table_detail

// A field reached by a step, not a member path: a base class's member,
// which field() would take for a line of the base's table.
template <class R>
constexpr FieldSpec<R> field_by(std::string_view key, FieldValue& (*value)(R&), Put put = Put::Value,
                                Cleared cleared = {}, Settable settable = Settable::ByKey) {
  FieldSpec<R> spec;
  spec.kind = LineKind::Value;
  spec.key = key;
  spec.value = value;
  spec.put = put;
  spec.cleared = cleared;
  spec.settable = settable;
  return spec;
}

// A field at a member (or a path of members) of the record.
template <auto... Members>
constexpr FieldSpec<field_table_detail::ClassOf<Members...>> field(std::string_view key, Put put = Put::Value,
                                                                   Cleared cleared = {},
                                                                   Settable settable = Settable::ByKey) {
  using R = field_table_detail::ClassOf<Members...>;
  return field_by<R>(
      key, [](R& r) -> FieldValue& { return field_table_detail::at<Members...>(r); }, put, cleared, settable);
}

// An id list kept as the sub-object `key`; set_field adds one id, clear empties it.
template <auto Member>
constexpr FieldSpec<field_table_detail::ClassOf<Member>> id_list(std::string_view key, bool duplicates,
                                                                 ReadFailure list_read = ReadFailure::Stops,
                                                                 Settable settable = Settable::ByKey) {
  using R = field_table_detail::ClassOf<Member>;
  FieldSpec<R> spec;
  spec.kind = LineKind::List;
  spec.key = key;
  spec.list = [](R& r) -> DataObjectList& { return r.*Member; };
  spec.duplicates = duplicates;
  spec.list_read = list_read;
  spec.settable = settable;
  return spec;
}

// The older key of the field at Member (see LineKind::OldKey); never set by key.
template <auto Member>
constexpr FieldSpec<field_table_detail::ClassOf<Member>> older_key(std::string_view key) {
  using R = field_table_detail::ClassOf<Member>;
  FieldSpec<R> spec;
  spec.kind = LineKind::OldKey;
  spec.key = key;
  spec.value = [](R& r) -> FieldValue& { return r.*Member; };
  spec.cleared = Clear::Keep;
  spec.settable = Settable::No;
  return spec;
}

// A part given by its steps.
template <class R>
constexpr FieldSpec<R> part(FieldPart<R> steps) {
  FieldSpec<R> spec;
  spec.part = steps;
  return spec;
}

// The record's base class B as a part: its set_field, clear, write_fields
// and read_fields.
template <class R, class B, ReadFailure OnRead = ReadFailure::Stops>
constexpr FieldSpec<R> base_part() {
  return part<R>({.set = [](R& r, const char* k, const char* t) { return r.B::set_field(k, t); },
                  .clear = [](R& r) { r.B::clear(); },
                  .write = [](R& r, DataFile& f) { return r.B::write_fields(f); },
                  .read = [](R& r, DataFile& f) {
                    const int rc = r.B::read_fields(f);
                    return OnRead == ReadFailure::Ignored ? 0 : rc;
                  }});
}

// A record member that is a record itself (a DataObject) as a part.
template <auto Member>
constexpr FieldSpec<field_table_detail::ClassOf<Member>> object_part() {
  using R = field_table_detail::ClassOf<Member>;
  return part<R>({.set = [](R& r, const char* k, const char* t) { return (r.*Member).set_field(k, t); },
                  .clear = [](R& r) { (r.*Member).clear(); },
                  .write = [](R& r, DataFile& f) { return (r.*Member).write_fields(f); },
                  .read = [](R& r, DataFile& f) { return (r.*Member).read_fields(f); }});
}

// Whether no key stands twice in the table (ASCII case ignored, as
// set_field compares them).
template <class R, std::size_t N>
consteval bool keys_distinct(const FieldSpec<R> (&specs)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (!specs[i].key.empty() && field_table_detail::same_key(specs[i].key, specs[j].key)) return false;
    }
  }
  return true;
}

// The walks over one table, a constexpr array of static storage. clear,
// write and read are unrolled over its lines at compile time, each line's
// steps known to the compiler, so that they cost what the same calls
// written out would: a list load clears and reads every record.
template <const auto& Specs>
class FieldTable {
  using Spec = std::remove_cvref_t<decltype(Specs[0])>;
  using R = typename Spec::Record;
  static constexpr std::size_t N = std::size(Specs);
  static_assert(keys_distinct(Specs), "a key stands twice in the table");

 public:
  // The field of `key`, then each part's setter in table order; kUnknownKey
  // when none takes the key.
  static int set(R& r, const char* key, const char* text) {
    if (key == nullptr) return kUnknownKey;
    for (const Spec& s : Specs) {
      if (s.key.empty() || s.settable == Settable::No || !names(key, s)) continue;
      if (s.settable == Settable::Step) return s.set_step(r, text);
      if (s.kind == LineKind::Value) return s.value(r).set(text);
      return s.list(r).add_id(int_reading(text != nullptr ? text : ""), s.duplicates);
    }
    for (const Spec& s : Specs) {
      if (s.kind != LineKind::Part || s.part.set == nullptr) continue;
      if (int rc = s.part.set(r, key, text); rc != kUnknownKey) return rc;
    }
    return kUnknownKey;
  }

  // The value of a field settable by `key`, or null.
  static FieldValue* find(R& r, const char* key) {
    if (key == nullptr) return nullptr;
    for (const Spec& s : Specs) {
      if (s.kind == LineKind::Value && s.settable == Settable::ByKey && names(key, s)) return &s.value(r);
    }
    return nullptr;
  }

  static constexpr std::span<const Spec, N> specs() { return Specs; }

  static void clear(R& r) {
    [&r]<std::size_t... I>(std::index_sequence<I...>) { (clear_line<I>(r), ...); }(std::make_index_sequence<N>{});
  }

  // Each line in order; the first non-zero code ends the walk.
  static int write(R& r, DataFile& file) {
    int rc = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (((rc = write_line<I>(r, file)) == 0) && ...);
    }(std::make_index_sequence<N>{});
    return rc;
  }

  // Each line in order, a field as get would set it (its setter's code not
  // kept); the first non-zero code of an id list or a part ends the walk.
  // The stored keys are found in one pass over the record's fields.
  static int read(R& r, DataFile& file) {
    static const KeyTable keys(kStoredKeys);
    const char* texts[kStored > 0 ? kStored : 1];
    first_field_texts(file, keys, std::span<const char*>(texts, kStored));
    int rc = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (((rc = read_line<I>(r, file, texts)) == 0) && ...);
    }(std::make_index_sequence<N>{});
    return rc;
  }

  // Each line in order, a field through the file's get: the first non-zero
  // code, a setter's too, ends the walk. For the records whose read tells
  // of a refused value.
  static int read_checked(R& r, DataFile& file) {
    int rc = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (((rc = read_checked_line<I>(r, file)) == 0) && ...);
    }(std::make_index_sequence<N>{});
    return rc;
  }

  // The same, but every line is read: the first non-zero code is returned
  // after the last line.
  static int read_reporting(R& r, DataFile& file) {
    int first = 0;
    const auto keep = [&first](int rc) { first = first != 0 ? first : rc; };
    [&]<std::size_t... I>(std::index_sequence<I...>) { (keep(read_checked_line<I>(r, file)), ...); }(
        std::make_index_sequence<N>{});
    return first;
  }

 private:
  static bool names(const char* key, const Spec& s) { return s.exact_case ? s.key == key : key_equals(key, s.key); }

  static constexpr std::size_t stored_before(std::size_t end) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < end; ++i) n += Specs[i].found() ? 1 : 0;
    return n;
  }
  static constexpr std::size_t kStored = stored_before(N);
  static constexpr std::array<std::string_view, kStored> stored_keys() {
    std::array<std::string_view, kStored> keys{};
    for (std::size_t i = 0, n = 0; i < N; ++i) {
      if (Specs[i].found()) keys[n++] = Specs[i].key;
    }
    return keys;
  }
  static constexpr std::array<std::string_view, kStored> kStoredKeys = stored_keys();

  template <std::size_t I>
  static void clear_line(R& r) {
    constexpr const Spec& s = Specs[I];
    if constexpr (s.kind == LineKind::Value) {
      if constexpr (s.cleared.how == Clear::Reset) {
        s.value(r).reset();
      } else if constexpr (s.cleared.how == Clear::Empty) {
        s.value(r).FieldValue::reset();
      } else if constexpr (s.cleared.how == Clear::Set) {
        s.value(r).set(s.cleared.text);
      } else if constexpr (s.cleared.how == Clear::Call) {
        s.cleared.step(s.value(r));
      }
    } else if constexpr (s.kind == LineKind::List) {
      if constexpr (s.cleared.how != Clear::Keep) s.list(r).clear();
    } else {
      if (s.part.clear != nullptr) s.part.clear(r);
    }
  }

  template <std::size_t I>
  static int write_line(R& r, DataFile& file) {
    constexpr const Spec& s = Specs[I];
    if (!s.written_when(r)) return 0;
    if constexpr (s.kind == LineKind::Value) {
      const FieldValue& v = s.value(r);
      if constexpr (s.put == Put::Value) return file.put_value(s.key, v);
      if constexpr (s.put == Put::Text) return file.put(s.key, v.c_str(), false);
      if constexpr (s.put == Put::Integer) return file.put_int(s.key, v.as_int());
      if constexpr (s.put == Put::IntegerIfSet) return v.is_empty() ? 0 : file.put_int(s.key, v.as_int());
      return 0;
    } else if constexpr (s.kind == LineKind::OldKey) {
      return file.put(s.key, "", false);
    } else if constexpr (s.kind == LineKind::List) {
      // An id list's key is a literal, NUL-ended where it lies.
      return s.list(r).write_sub_object_ids(file, s.key.data(), s.duplicates);
    } else {
      return s.part.write != nullptr ? s.part.write(r, file) : 0;
    }
  }

  template <std::size_t I>
  static int read_checked_line(R& r, DataFile& file) {
    constexpr const Spec& s = Specs[I];
    if constexpr (s.kind == LineKind::OldKey) {
      if (!s.read_when(r) || !s.value(r).is_empty()) return 0;
      return file.get(s.key, s.value(r));
    } else if constexpr (s.stored()) {
      return s.read_when(r) ? file.get(s.key, s.value(r)) : 0;
    } else {
      return read_line<I>(r, file, nullptr);
    }
  }

  template <std::size_t I>
  static int read_line(R& r, DataFile& file, const char* const* texts) {
    constexpr const Spec& s = Specs[I];
    if (!s.read_when(r)) return 0;
    if constexpr (s.kind == LineKind::OldKey) {
      if (s.value(r).is_empty()) set_found(s.value(r), texts[stored_before(I)]);
      return 0;
    } else if constexpr (s.found()) {
      set_found(s.value(r), texts[stored_before(I)]);
      return 0;
    } else if constexpr (s.stored()) {
      file.get(s.key, s.value(r));
      return 0;
    } else if constexpr (s.kind == LineKind::List) {
      const int rc = s.list(r).read_sub_object_items(file, s.key.data());
      return s.list_read == ReadFailure::Ignored ? 0 : rc;
    } else {
      return s.part.read != nullptr ? s.part.read(r, file) : 0;
    }
  }
};

}  // namespace tlv
