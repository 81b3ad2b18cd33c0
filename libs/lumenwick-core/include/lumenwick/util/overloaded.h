#pragma once
// One handler per alternative, for std::visit: `std::visit(util::Overloaded{[](const A&) {...},
// [](const B&) {...}}, value)`.

namespace lumenwick::util {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace lumenwick::util
