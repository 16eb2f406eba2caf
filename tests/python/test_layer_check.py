"""scripts/check-layers refuses includes that point the wrong way between the layers."""

import pathlib
import shutil
import subprocess

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"


def run_check(tmp_path, files):
    (tmp_path / "scripts").mkdir()
    shutil.copy(SCRIPT, tmp_path / "scripts" / "check-layers")
    for layer in ("base", "platform", "src/sorvane", "python/bindings"):
        (tmp_path / layer).mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    return subprocess.run(["bash", str(tmp_path / "scripts" / "check-layers")], capture_output=True, text=True)


@pytest.mark.parametrize("name, include", [
    ("base/a.hpp", '#include "platform/x.hpp"'),
    ("base/a.cpp", '#include "sorvane/x.hpp"'),
    ("platform/a.cpp", '#include "sorvane/model/element.hpp"'),
    ("src/sorvane/a.cpp", '#include "common/errors.hpp"'),
    ("src/sorvane/a.hpp", '#include "python/bindings/common/errors.hpp"'),
    ("src/sorvane/a.cpp", "#include <pybind11/pybind11.h>"),
    ("src/sorvane/a.cpp", "#include <Python.h>"),
])
def test_an_include_against_the_layers_fails_the_check(tmp_path, name, include):
    result = run_check(tmp_path, {name: include + "\n"})
    assert result.returncode == 1
    assert f"{name}:1:{include}" in result.stderr


@pytest.mark.parametrize("name", ["python/bindings/a.cpp", "python/bindings/common/a.hpp", "python/extras/a.cpp"])
@pytest.mark.parametrize("guard", ["py::gil_scoped_release release;", "py::gil_scoped_acquire gil;"])
def test_a_gil_guard_past_the_shared_one_fails_the_check(tmp_path, name, guard):
    (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
    result = run_check(tmp_path, {name: "void f() {\n  " + guard + "\n}\n"})
    assert result.returncode == 1
    assert f"{name}:2:  {guard}" in result.stderr


def test_the_shared_gil_guards_pass(tmp_path):
    (tmp_path / "python/bindings/common").mkdir(parents=True)
    result = run_check(tmp_path, {
        "python/bindings/common/gil.cpp": "GilRelease::GilRelease() { released_.emplace(); }\n"
                                          "std::optional<py::gil_scoped_release> released_;\n",
        "python/bindings/a.cpp": "void f() {\n  GilRelease release;\n}\n",
    })
    assert result.returncode == 0, result.stderr


def test_includes_along_the_layers_pass_and_the_code_lines_are_reported(tmp_path):
    result = run_check(tmp_path, {
        "platform/a.cpp": '#include "base/errors.hpp"\n',
        "src/sorvane/a.cpp": '#include "platform/a.hpp"\n#include "sorvane/b.hpp"\n#include <vector>\n\n// why\nint x;\n',
        "python/bindings/a.cpp": '#include <pybind11/pybind11.h>\n#include "sorvane/a.hpp"\n',
    })
    assert result.returncode == 0, result.stderr
    assert result.stdout == "code lines: src/ 4, python/bindings/ 2\n"


@pytest.mark.parametrize("name", ["python/bindings/a.cpp", "python/bindings/common/a.hpp", "python/extras/a.cpp"])
@pytest.mark.parametrize("line", [
    'py::exec(kClasses, scope);',
    'py::eval("1 + 1");',
    'py::eval_file("helpers.py", scope);',
    'PyRun_String(text, Py_file_input, globals, locals);',
    'PyRun_SimpleString("import sys");',
    'Py_CompileString(text, "<helpers>", Py_file_input);',
    '#include <pybind11/eval.h>',
])
def test_python_run_from_a_cpp_string_fails_the_check(tmp_path, name, line):
    (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
    result = run_check(tmp_path, {name: "void f() {\n" + line + "\n}\n"})
    assert result.returncode == 1
    assert f"{name}:2:{line}" in result.stderr


def test_importing_a_module_of_the_package_passes(tmp_path):
    result = run_check(tmp_path, {
        "python/bindings/a.cpp": 'py::object f() { return py::module_::import("sorvane._coroutines").attr("chained"); }\n'
                                 "// evaluates the answer once\n",
    })
    assert result.returncode == 0, result.stderr
