#pragma once
// The JSON shape of a C++ type as the codecs read and write it, for tools that write the same
// shapes in another language (the interface's command types). A shape is a function that tells a
// visitor what it is; nested shapes are handed over as further functions, so a record that holds
// itself is described without end only if the visitor follows it without end.
namespace tallow::json {

struct RecordDesc;
struct EnumDesc;
struct VariantsDesc;
class ShapeVisitor;

using ShapeFn = void (*)(ShapeVisitor&);

class ShapeVisitor {
 public:
  virtual void string() = 0;
  virtual void boolean() = 0;
  virtual void number() = 0;
  // Any JSON value: json::Value members, and hand-written codecs that describe nothing.
  virtual void any() = 0;
  // The inner shape, or null.
  virtual void nullable(ShapeFn inner) = 0;
  virtual void array(ShapeFn element) = 0;
  // An object with any keys, each value of this shape.
  virtual void map(ShapeFn value) = 0;
  virtual void record(const RecordDesc& record) = 0;
  virtual void enumeration(const EnumDesc& enumeration) = 0;
  virtual void variants(const VariantsDesc& variants) = 0;

 protected:
  ~ShapeVisitor() = default;
};

}  // namespace tallow::json
