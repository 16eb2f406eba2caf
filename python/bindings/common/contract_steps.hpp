#pragma once
// The operations of the contracts (a loader's `load`, a parser's `parse`, a chunker's `chunk`, a
// generator's `generate`, a downloader's `download`) as steps of their contract base's table.
// Their Python form takes the call's options as keyword arguments (`chunk(elements, **kwargs)`)
// and each native class declares its own method under the name, so the table's adapter is bound
// here without a method: `Call` hands the replacement the arguments as the contract's Python
// form takes them, and `Answer` reads its answer back, refused naming the operation.

#include <pybind11/pybind11.h>

#include <tuple>

#include "common/errors.hpp"
#include "common/gil.hpp"
#include "common/python_override.hpp"
#include "common/step_adapter.hpp"
#include "sorvane/common/step_table.hpp"

namespace sorvane::bindings {

template <auto Member, auto Call, auto Answer, class Arguments = typename common::Step<Member>::Signature::Arguments>
struct ContractStep;

template <auto Member, auto Call, auto Answer, class... A>
struct ContractStep<Member, Call, Answer, std::tuple<A...>> {
  using Signature = typename common::Step<Member>::Signature;
  using Owner = typename Signature::Owner;

  static bool call_replacement(Owner& self, common::StepAnswer<typename Signature::Result>& answer,
                               common::StepArgument<A>... arguments) {
    const char* name = common::step_row<Member>().name;
    GilAcquire gil;
    py::function method = replacement_of(&self, name);
    if (!method) return false;
    call_python([&] { answer.emplace(Answer(StepResult(Call(method, arguments...), name))); });
    return true;
  }
};

// Binds the contract operation `Member` of the Python class `cls` to a subclass's replacement.
template <auto Member, auto Call, auto Answer>
void bind_contract_step(py::handle cls) {
  using Owner = typename common::Step<Member>::Owner;
  common::step_adapter<Member> = &ContractStep<Member, Call, Answer>::call_replacement;
  common::step_probe<Owner> = &steps::probe<Owner>;
  record_replaceable_steps(cls, {common::step_row<Member>().name});
}

// An answer that is the element list of the operation, in its JSON form.
inline Json element_list_answer(const StepResult& answer) { return step_answer<Json>(answer); }

}  // namespace sorvane::bindings
