#pragma once
// Accessors shared by the records that hold one of several alternatives in a `value` member
// (a std::variant): `is<T>()` and `get_if<T>()`. Derive as `struct X : VariantAccess<X>`.

#include <variant>

namespace lumenwick::util {

template <class Derived>
class VariantAccess {
 public:
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(self().value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&self().value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&static_cast<Derived&>(*this).value);
  }

  friend bool operator==(const VariantAccess&, const VariantAccess&) = default;

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace lumenwick::util
