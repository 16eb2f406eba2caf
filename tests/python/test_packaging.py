"""The project installs on a fresh Debian 12 and as a wheel: the package list resolves, the build
reads only what the list installs, and the wheel works in a virtual environment."""

import json
import os
import pathlib
import shlex
import subprocess
import sys

import pytest

import sorvane

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(sorvane.__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-packages"
PACKAGES = (ROOT / "scripts" / "debian-packages.txt").read_text(encoding="utf-8")


def check(tmp_path, packages, *arguments):
    listing = tmp_path / "packages.txt"
    listing.write_text(packages, encoding="utf-8")
    return subprocess.run([str(CHECK), "--list", str(listing), *arguments],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def test_project_list_installs_on_an_empty_machine_and_covers_the_build(tmp_path):
    result = check(tmp_path, PACKAGES, "--build", str(BUILD))
    assert result.returncode == 0, result.stdout


def test_conflicting_pair_fails_with_apts_own_message(tmp_path):
    # libmediainfo-dev wants the GnuTLS flavour of libcurl's headers; the list has the OpenSSL one.
    result = check(tmp_path, PACKAGES + "libmediainfo-dev\n")
    assert result.returncode == 1
    assert "libmediainfo-dev : Depends: libcurl4-gnutls-dev" in result.stdout
    assert "Unable to correct problems" in result.stdout


def test_package_the_build_needs_but_the_list_lacks_is_named(tmp_path):
    without_pugixml = "\n".join(line for line in PACKAGES.splitlines() if line.strip() != "libpugixml-dev")
    result = check(tmp_path, without_pugixml, "--build", str(BUILD))
    assert result.returncode == 1
    assert "add libpugixml-dev: /usr/include/pugi" in result.stdout


@pytest.mark.parametrize("source", ["tests/cpp/platform/ooxml/zip_directory_test.cpp"])
def test_source_compiles_without_warnings(source):
    # The compiler's command for the source, as the build runs it, checking only, with warnings
    # made errors.
    commands = json.loads((BUILD / "compile_commands.json").read_text(encoding="utf-8"))
    [entry] = [entry for entry in commands if pathlib.Path(entry["file"]).resolve() == ROOT / source]
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    output = arguments.index("-o")
    checked = [argument for argument in arguments[:output] + arguments[output + 2:] if argument != "-c"]
    result = subprocess.run(checked + ["-fsyntax-only", "-Werror"], cwd=entry["directory"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert result.returncode == 0, result.stdout


def test_package_states_the_version_its_distribution_has():
    stated = subprocess.run([sys.executable, str(ROOT / "setup.py"), "--version"], cwd=ROOT, check=True,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()[-1]
    assert sorvane.__version__ == stated
    assert isinstance(sorvane.__version__, str) and sorvane.__version__[0].isdigit()


def test_dir_of_the_package_lists_what_it_offers_before_it_is_read():
    # A fresh interpreter: reading a name first would put it in the module's namespace.
    code = "import sorvane; names = dir(sorvane); print(all(n in names for n in sorvane.__all__))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert out.stdout.strip() == "True", out.stderr


def test_wheel_installs_into_a_virtual_environment_and_runs_the_demo(tmp_path):
    # A clean environment: no PYTHONPATH to the build tree, no user site, no network.
    environment = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    environment.update(SORVANE_BUILD_DIR=str(BUILD), PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    dist = tmp_path / "dist"
    subprocess.run(["/usr/bin/python3", "-m", "pip", "wheel", str(ROOT), "--no-build-isolation", "--no-deps",
                    "-w", str(dist)], check=True, env=environment, stdout=subprocess.DEVNULL)
    [wheel] = dist.glob("sorvane-*.whl")
    assert "-cp311-cp311-linux_" in wheel.name

    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", str(venv)], check=True, env=environment)
    subprocess.run([str(venv / "bin" / "pip"), "install", "--no-deps", str(wheel)], check=True, env=environment,
                   stdout=subprocess.DEVNULL)

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    probe = ("import importlib.metadata, sorvane, sorvane._native; from sorvane.loader.pdf import PyMuPDFLoader; "
             "print(sorvane.__file__); print(sorvane.__version__ == importlib.metadata.version('sorvane')); "
             "print(importlib.metadata.metadata('sorvane')['License'])")
    located, same_version, license_text = subprocess.run([str(venv / "bin" / "python"), "-c", probe], cwd=elsewhere,
                                           env=environment, check=True, stdout=subprocess.PIPE,
                                           text=True).stdout.split()
    assert same_version == "True"
    # The distribution says under what terms it comes.
    assert license_text == "Proprietary"
    assert pathlib.Path(located).is_relative_to(venv)
    # Type checkers and editors find the package's stubs beside its modules.
    installed = pathlib.Path(located).parent
    assert (installed / "py.typed").is_file()
    assert (installed / "loader" / "audio" / "audio_loader.pyi").is_file()

    demo = [str(ROOT / "examples" / "demo.py"), str(ROOT / "examples" / "sample.pdf")]
    from_wheel = subprocess.run([str(venv / "bin" / "python"), *demo], cwd=elsewhere, env=environment,
                                check=True, stdout=subprocess.PIPE, text=True).stdout
    from_build = subprocess.run([sys.executable, *demo], cwd=elsewhere, check=True, stdout=subprocess.PIPE,
                                text=True, env={**environment, "PYTHONPATH": str(BUILD / "python")}).stdout
    assert "chunk" in from_wheel.lower()
    assert from_wheel == from_build
