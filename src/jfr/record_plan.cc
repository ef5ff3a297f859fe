/*
 * Turns a list of wanted fields, named by the caller, into one step per field of a type, up to the
 * last wanted field, and then decodes each value of that type by following those steps. The
 * constructor finds each request by name through Metadata::FieldIndex, checks it with fits(), and
 * decides whether every step can be read as a plain compressed long. Decode reads a value into
 * Slots, either on that fast path or field by field, and Finish skips the fields after the last
 * step. The plan keeps a pointer to the Metadata, so the Metadata must outlive it.
 */
#include "jfr/record_plan.h"

#include <algorithm>

#include "jfr/string_value.h"
#include "jfr/values.h"

namespace gleaner::jfr {
namespace {

// Whether a field written as `field` can give what `request` asks.
bool fits(const Metadata& metadata, const Field& field, const SlotRequest& request) {
  // A slot holds a single value, so an array field never fits any kind.
  if (field.array) return false;
  switch (request.kind) {
    case SlotKind::kInteger:
      return IsInteger(field.encoding);
    case SlotKind::kReal:
      // Integers are converted to reals, but kConstant is excluded here, so a pool key never turns
      // into a real.
      return IsReal(field.encoding) || (IsInteger(field.encoding) && field.encoding != Encoding::kConstant);
    case SlotKind::kText:
      // A text slot takes an inline string or a key into any pool; unlike kKey, the pool's type is
      // not checked.
      return field.encoding == Encoding::kString || field.encoding == Encoding::kConstant;
    case SlotKind::kKey:
      // The pool is matched by type name, and a field with no resolved type never fits.
      return field.encoding == Encoding::kConstant && field.type != kNoType &&
             metadata.TypeAt(field.type).name == request.pool_type;
  }
  // Reached only by a SlotKind value outside the enumerators.
  return false;
}

}  // namespace

RecordPlan::RecordPlan(const Metadata& metadata, uint32_t type, const std::vector<SlotRequest>& requests)
    : metadata_(&metadata) {
  // An unknown or unreadable type leaves type_ at kNoType, so Valid() is false and Decode fails
  // every value.
  if (type == kNoType || !metadata.TypeAt(type).readable) return;
  const std::vector<Field>& fields = metadata.TypeAt(type).fields;
  // Every field starts as a skip step that carries its encoding.
  std::vector<Step> steps(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) steps[i].encoding = fields[i].encoding;
  size_t used = 0;
  for (const SlotRequest& r : requests) {
    int index = metadata.FieldIndex(type, r.field);
    // A missing or unfitting field is dropped without notice, and its slot stays absent in every
    // decoded value.
    if (index < 0 || !fits(metadata, fields[index], r)) continue;
    // Text slots must be 0 to 3 and other slots 0 to 15, which keeps the bit shifts in Decode
    // inside the masks. A later request for the same field replaces an earlier one.
    if (r.slot < 0 || r.slot >= (r.kind == SlotKind::kText ? kMaxTextSlots : kMaxSlots)) continue;
    steps[index] = Step{static_cast<int8_t>(r.slot), r.kind, fields[index].encoding};
    // Keeps one past the highest wanted field: wanted fields at 2 and 5 give six steps, and fields
    // 6 onward are left to Finish.
    used = std::max(used, static_cast<size_t>(index) + 1);
  }
  steps.resize(used);
  // With compressed integers, a plan whose fields up to the last wanted are all integers or keys
  // reads them as one run of compressed values (samples, locks and allocations are such).
  varints_only_ = true;
  for (size_t i = 0; i < steps.size(); ++i) {
    // decodeVarints reads every step with ReadLong, so arrays, booleans and bytes keep a plan off
    // that path.
    bool varint = !fields[i].array && IsInteger(steps[i].encoding) &&
                  steps[i].encoding != Encoding::kBoolean && steps[i].encoding != Encoding::kByte;
    // A skipped integer is acceptable; a wanted one must go to an integer or key slot, because
    // real and text slots need conversions the fast path does not do.
    bool wanted_as_integer =
        steps[i].slot < 0 || steps[i].kind == SlotKind::kInteger || steps[i].kind == SlotKind::kKey;
    if (!varint || !wanted_as_integer) varints_only_ = false;
  }
  steps_ = std::move(steps);
  type_ = type;
}

// Reads each step as one compressed long, wanted or not, and checks the cursor only once, after
// the last step.
bool RecordPlan::decodeVarints(ByteCursor& in, Slots& slots) const {
  for (const Step& step : steps_) {
    uint64_t v = in.ReadLong();
    if (step.slot >= 0) {
      // As ReadInteger gives them: an int, short or char keeps its low bits.
      switch (step.encoding) {
        // An int field read as 0x100000005 is stored as 5.
        case Encoding::kInt:
          v = static_cast<uint32_t>(v);
          break;
        case Encoding::kShort:
        case Encoding::kChar:
          v = static_cast<uint16_t>(v);
          break;
        default:
          break;
      }
      slots.integers[step.slot] = v;
      slots.present |= 1u << step.slot;
    }
  }
  return !in.Failed();
}

// The masks are cleared first, so after a failure Has() reports nothing from an earlier value,
// although the arrays keep their old contents.
bool RecordPlan::Decode(ByteCursor& in, Slots& slots, int depth) const {
  slots.present = 0;
  slots.texts_present = 0;
  // The depth bound stops recursion through nested struct fields.
  if (type_ == kNoType || depth > kMaxNesting) {
    in.Fail();
    return false;
  }
  // The fast path applies only when the cursor reads compressed integers, the case the constructor
  // planned for.
  if (varints_only_ && in.Compressed()) return decodeVarints(in, slots);
  const std::vector<Field>& fields = metadata_->TypeAt(type_).fields;
  for (size_t i = 0; i < steps_.size(); ++i) {
    const Step& step = steps_[i];
    if (step.slot < 0) {
      // Most skipped fields of events are integers; others go by their layout.
      if (IsInteger(step.encoding) && !fields[i].array) {
        ReadInteger(in, step.encoding);
      } else if (!SkipField(in, *metadata_, fields[i], depth)) {
        return false;
      }
      continue;
    }
    const Field& f = fields[i];
    switch (step.kind) {
      case SlotKind::kInteger:
      case SlotKind::kKey:
        slots.integers[step.slot] = ReadInteger(in, step.encoding);
        slots.present |= 1u << step.slot;
        break;
      case SlotKind::kReal:
        slots.reals[step.slot] = ReadReal(in, step.encoding);
        slots.present |= 1u << step.slot;
        break;
      case SlotKind::kText: {
        // The whole TextRef is reset, so no text or key from the previous value survives.
        TextRef& t = slots.texts[step.slot];
        t.text.clear();
        t.pool_type = kNoType;
        t.key = 0;
        // Only the key is read here; pool_type records which type's pool the caller must resolve
        // it in.
        if (f.encoding == Encoding::kConstant) {
          t.pool_type = f.type;
          t.key = in.ReadLong();
        } else {
          StringValue string;
          if (!ReadStringValue(in, &string)) return false;
          // A pooled string gives a key, recorded against the field's type.
          if (string.kind == StringValue::Kind::kPooled) {
            t.pool_type = f.type;
            t.key = string.pool_key;
          } else {
            t.text = std::move(string.text);
          }
        }
        slots.texts_present |= 1u << step.slot;
        break;
      }
    }
    // Checked after each wanted field, so a failed read stops before more slots are written.
    if (in.Failed()) return false;
  }
  return true;
}

// Skips the fields after the last step, at the same depth; an invalid plan returns false without
// failing the cursor.
bool RecordPlan::Finish(ByteCursor& in, int depth) const {
  if (type_ == kNoType) return false;
  const std::vector<Field>& fields = metadata_->TypeAt(type_).fields;
  for (size_t i = steps_.size(); i < fields.size(); ++i)
    if (!SkipField(in, *metadata_, fields[i], depth)) return false;
  return true;
}

}  // namespace gleaner::jfr
