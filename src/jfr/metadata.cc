/*
 * Parses a chunk's metadata event: a table of strings, then a tree of elements whose names and
 * attributes are indices into that table. The "class" children of the "metadata" element become
 * types, indexed by id and by name in a first pass. A second pass resolves each field's type id,
 * which may name a class declared later. MinBytes then gives each type its fewest encoded bytes
 * and marks the types that cannot be read.
 */
#include "jfr/metadata.h"

#include <charconv>

#include "jfr/byte_cursor.h"
#include "jfr/string_value.h"

namespace gleaner::jfr {
namespace {

// Bounds Read's recursion, so deeply nested elements give an error instead of exhausting the
// stack.
constexpr int kMaxElementDepth = 32;

struct Element {
  uint32_t name = 0;
  std::vector<std::pair<uint32_t, uint32_t>> attributes;
  std::vector<Element> children;
};

class ElementReader {
 public:
  ElementReader(ByteCursor& in, const std::vector<std::string>& strings) : in_(in), strings_(strings) {}

  Status Read(Element* e, int depth) {
    if (depth > kMaxElementDepth) return Status::Errorf("elements nested deeper than {}", kMaxElementDepth);
    e->name = readIndex();
    // An attribute takes at least two bytes (two indices) and a child at least three (a name and
    // two counts). So a count of 1,000,000 with 100 bytes left fails before reserve allocates for
    // it.
    uint32_t attributes = readCount(2);
    e->attributes.reserve(attributes);
    for (uint32_t i = 0; i < attributes && !in_.Failed(); ++i) {
      uint32_t key = readIndex();
      uint32_t value = readIndex();
      e->attributes.emplace_back(key, value);
    }
    uint32_t children = readCount(3);
    for (uint32_t i = 0; i < children && !in_.Failed(); ++i) {
      if (Status s = Read(&e->children.emplace_back(), depth + 1); !s.ok()) return s;
    }
    if (in_.Failed())
      return Status::Errorf("element cut short or with a string index beyond the {} strings",
                            strings_.size());
    return Status::Ok();
  }

 private:
  uint32_t readIndex() {
    uint32_t i = in_.ReadInt();
    if (i >= strings_.size()) in_.Fail();
    // On failure the index is 0, but Read then returns an error, so that 0 never looks up a
    // string.
    return in_.Failed() ? 0 : i;
  }
  // A count of items that take at least `item_bytes` each, checked against what remains.
  uint32_t readCount(size_t item_bytes) {
    uint32_t n = in_.ReadInt();
    if (n > in_.Remaining() / item_bytes) in_.Fail();
    return in_.Failed() ? 0 : n;
  }

  ByteCursor& in_;
  const std::vector<std::string>& strings_;
};

const std::string* attribute(const Element& e, const std::vector<std::string>& strings,
                             std::string_view key) {
  for (const auto& [k, v] : e.attributes)
    if (strings[k] == key) return &strings[v];
  return nullptr;
}

bool parseId(const std::string* text, uint64_t* id) {
  if (text == nullptr) return false;
  // The whole text must be digits. So "12x", "", "-1" and any value beyond 2^64−1 fail.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), *id);
  return ec == std::errc() && end == text->data() + text->size();
}

Encoding primitiveEncoding(std::string_view name) {
  static const std::pair<std::string_view, Encoding> kPrimitives[] = {
      {"boolean", Encoding::kBoolean}, {"byte", Encoding::kByte},     {"short", Encoding::kShort},
      {"char", Encoding::kChar},       {"int", Encoding::kInt},       {"long", Encoding::kLong},
      {"float", Encoding::kFloat},     {"double", Encoding::kDouble}, {"java.lang.String", Encoding::kString},
  };
  for (const auto& [n, e] : kPrimitives)
    if (n == name) return e;
  return Encoding::kStruct;
}

// Compressed integers take at least one byte whatever their width, and a constant-pool reference
// is read as a long. A struct gives 0 here, because MinBytes sums its fields instead.
uint32_t encodedMinBytes(Encoding e, bool compressed) {
  switch (e) {
    case Encoding::kBoolean:
    case Encoding::kByte:
    case Encoding::kString:
      return 1;
    case Encoding::kShort:
    case Encoding::kChar:
      return compressed ? 1 : 2;
    case Encoding::kInt:
      return compressed ? 1 : 4;
    case Encoding::kLong:
    case Encoding::kConstant:
      return compressed ? 1 : 8;
    case Encoding::kFloat:
      return 4;
    case Encoding::kDouble:
      return 8;
    case Encoding::kStruct:
      return 0;
  }
  return 0;
}

// Works out every type's fewest bytes and whether it can be read. A type that holds itself inline
// (not through an array or a constant pool) could never end, and is marked unreadable, as is one
// with an inline field that takes no bytes: so every field read or skipped moves the cursor.
class MinBytes {
 public:
  MinBytes(std::vector<Type>& types, bool compressed)
      : types_(types), compressed_(compressed), state_(types.size(), kUnvisited) {}

  void Run() {
    for (uint32_t i = 0; i < types_.size(); ++i) visit(i, 0);
  }

 private:
  enum State : uint8_t { kUnvisited, kVisiting, kDone };

  void visit(uint32_t index, int depth) {
    if (state_[index] == kDone) return;
    Type& t = types_[index];
    // Meeting a type still being visited means it holds itself inline. The check below then makes
    // each type that holds it inline unreadable too. kMaxNesting bounds the recursion the same
    // way.
    if (state_[index] == kVisiting || depth > kMaxNesting) {
      t.readable = false;
      return;
    }
    state_[index] = kVisiting;
    uint64_t total = t.encoding == Encoding::kStruct ? 0 : encodedMinBytes(t.encoding, compressed_);
    for (const Field& f : t.fields) {
      if (f.type == kNoType) {
        t.readable = false;
        continue;
      }
      if (f.array) {
        // An array costs only its count, since it may be empty. Its element type is visited only
        // when unvisited, so an array of the type itself is no cycle.
        total += encodedMinBytes(Encoding::kInt, compressed_);
        if (f.encoding == Encoding::kStruct && state_[f.type] == kUnvisited) visit(f.type, depth + 1);
      } else if (f.encoding == Encoding::kStruct) {
        visit(f.type, depth + 1);
        // A field that takes no bytes would let a value cost work without bytes: refused.
        if (!types_[f.type].readable || types_[f.type].min_bytes == 0) t.readable = false;
        total += types_[f.type].min_bytes;
      } else {
        total += encodedMinBytes(f.encoding, compressed_);
      }
    }
    t.min_bytes = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
    state_[index] = kDone;
  }

  std::vector<Type>& types_;
  bool compressed_;
  std::vector<State> state_;
};

}  // namespace

uint32_t Metadata::IndexOfId(uint64_t id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? kNoType : it->second;
}

uint32_t Metadata::IndexOfName(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? kNoType : it->second;
}

// Linear scan by name. It returns -1 both for a type index out of range and for a missing field.
int Metadata::FieldIndex(uint32_t type, std::string_view name) const {
  if (type >= types_.size()) return -1;
  const std::vector<Field>& fields = types_[type].fields;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == name) return static_cast<int>(i);
  return -1;
}

Result<Metadata> ParseMetadataEvent(std::string_view event, bool compressed_integers) {
  ByteCursor in(event, compressed_integers);
  in.ReadInt();  // size
  if (uint64_t type = in.ReadLong(); type != 0 && !in.Failed())
    return Status::Errorf("metadata: event of type {} where the metadata event (type 0) belongs", type);
  in.ReadLong();  // start time
  in.ReadLong();  // duration
  in.ReadLong();  // metadata id
  uint32_t count = in.ReadInt();
  if (in.Failed()) return Status::Error("metadata: event cut short");
  // Each string takes at least one byte, so a larger count is refused before the vector is
  // allocated.
  if (count > in.Remaining())
    return Status::Errorf("metadata: {} strings in {} bytes", count, in.Remaining());
  std::vector<std::string> strings(count);
  StringValue value;
  for (uint32_t i = 0; i < count; ++i) {
    // Metadata strings must be inline, since no constant pool is at hand here to resolve a pooled
    // one.
    if (!ReadStringValue(in, &value) || value.kind == StringValue::Kind::kPooled)
      return Status::Errorf("metadata: string {} unreadable", i);
    strings[i] = std::move(value.text);
  }
  Element root;
  if (Status s = ElementReader(in, strings).Read(&root, 0); !s.ok()) return s.Wrap("metadata");

  const Element* types = nullptr;
  // There is no break, so when several "metadata" children exist the last one is used.
  for (const Element& e : root.children)
    if (strings[e.name] == "metadata") types = &e;
  if (types == nullptr) return Status::Error("metadata: no \"metadata\" element");

  Metadata m;
  for (const Element& e : types->children) {
    if (strings[e.name] != "class") continue;
    Type t;
    if (!parseId(attribute(e, strings, "id"), &t.id))
      return Status::Error("metadata: class without a numeric id");
    if (const std::string* name = attribute(e, strings, "name")) t.name = *name;
    if (const std::string* super = attribute(e, strings, "superType")) t.super_type = *super;
    t.event = t.super_type == "jdk.jfr.Event";
    t.encoding = primitiveEncoding(t.name);
    // A duplicate id is an error, but a duplicate name keeps its first index, because emplace does
    // not replace.
    if (!m.by_id_.emplace(t.id, static_cast<uint32_t>(m.types_.size())).second)
      return Status::Errorf("metadata: class id {} declared twice", t.id);
    m.by_name_.emplace(t.name, static_cast<uint32_t>(m.types_.size()));
    m.types_.push_back(std::move(t));
  }
  // Fields name their types by id; resolve them now that every class is declared.
  uint32_t index = 0;
  // index counts "class" elements in the first loop's order, so types_[index] is the type this
  // element declared.
  for (const Element& e : types->children) {
    if (strings[e.name] != "class") continue;
    Type& t = m.types_[index++];
    for (const Element& fe : e.children) {
      if (strings[fe.name] != "field") continue;
      Field f;
      if (const std::string* name = attribute(fe, strings, "name")) f.name = *name;
      uint64_t type_id = 0;
      // A missing or unknown class leaves kNoType. The field then becomes a struct, and MinBytes
      // marks its type unreadable.
      if (parseId(attribute(fe, strings, "class"), &type_id)) f.type = m.IndexOfId(type_id);
      const std::string* dimension = attribute(fe, strings, "dimension");
      f.array = dimension != nullptr && *dimension == "1";
      // Only dimension "1" makes an array. Any other value but "0" or none, such as "2", makes the
      // type unreadable.
      if (dimension != nullptr && *dimension != "0" && !f.array) t.readable = false;
      const std::string* pool = attribute(fe, strings, "constantPool");
      if (f.type == kNoType) {
        f.encoding = Encoding::kStruct;
      } else if (pool != nullptr && *pool == "true") {
        f.encoding = Encoding::kConstant;
      } else {
        f.encoding = m.types_[f.type].encoding;
      }
      t.fields.push_back(std::move(f));
    }
  }
  // Must come after the second pass, since it needs every field's type resolved.
  MinBytes(m.types_, compressed_integers).Run();
  return m;
}

}  // namespace gleaner::jfr
