"""Builds the wheel: the CMake build of the extension modules, then the package as the build
tree holds it (the Python sources beside the extension modules).

    /usr/bin/python3 -m pip wheel . --no-build-isolation

SORVANE_BUILD_DIR names the CMake build folder to use (default: build/), so a wheel made after
scripts/setup reuses that build instead of compiling again.
"""

import ast
import os
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("SORVANE_BUILD_DIR", os.path.join(ROOT, "build")))


def package_version():
    """The version the package states as sorvane.__version__, read without importing it."""
    with open(os.path.join(ROOT, "python", "sorvane", "__init__.py"), encoding="utf-8") as source:
        module = ast.parse(source.read())
    for statement in module.body:
        if isinstance(statement, ast.Assign) and any(getattr(target, "id", None) == "__version__"
                                                     for target in statement.targets):
            return ast.literal_eval(statement.value)
    raise RuntimeError("python/sorvane/__init__.py states no __version__")


class BuildPackageWithCMake(build_ext):
    def run(self):
        if not os.path.exists(os.path.join(BUILD, "build.ninja")):
            subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True)
        subprocess.run(["cmake", "--build", BUILD, "--target", "python_modules",
                        "-j", str(os.cpu_count() or 1)], check=True)
        package = os.path.join(self.build_lib, "sorvane")
        shutil.rmtree(package, ignore_errors=True)
        shutil.copytree(os.path.join(BUILD, "python", "sorvane"), package,
                        ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
        # The build keeps debug information for the developers; an installed library does not
        # need it, and it is most of the modules' size.
        for name in os.listdir(package):
            if name.endswith(".so"):
                subprocess.run(["strip", "--strip-debug", os.path.join(package, name)], check=True)


class BinaryDistribution(Distribution):
    """The package holds compiled extension modules: its wheel is tagged for this platform, and
    the build runs the extension step, which CMake does in place of setuptools."""

    def has_ext_modules(self):
        return True


setup(
    version=package_version(),
    distclass=BinaryDistribution,
    cmdclass={"build_ext": BuildPackageWithCMake},
    packages=[],
    # setuptools' own scratch folders go inside the CMake build folder, not beside the sources.
    options={"build": {"build_base": os.path.join(BUILD, "setuptools")},
             "egg_info": {"egg_base": BUILD}},
)
