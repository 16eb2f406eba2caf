"""What editors, notebooks and messages show of the package: the signatures inspect reads, the
names of classes in documentation, reprs and errors, and the type stubs."""

import ast
import builtins
import functools
import gc
import importlib
import inspect
import os
import pathlib
import pickle
import pkgutil
import pydoc
import shutil
import subprocess
import sys
import types
import weakref

import pytest

import sorvane
from sorvane.data_generator import ChunkRelationMetadataDataGenerator
from sorvane.indexer.graph.utils.schema_validator import validate_kg_schema
from sorvane.indexer.vector import VectorDBIndexer
from sorvane.loader.audio import AudioLoader
from sorvane.loader.base_loader import BaseLoader
from sorvane.loader.pdf.pdf_loader_utils import merge_loaded_elements_by_coordinates
from sorvane.platform.crawler import canonicalize_url
from sorvane.platform.datastore import HybridCache, QueryOptions, generate_cache_key
from sorvane.platform.multimodal import VideoCaptionMetadata
from sorvane.platform.privacy import TextAnalyzer
from sorvane.platform.text_splitter import RecursiveCharacterTextSplitter
from sorvane.tvr_router import LoaderRouter
from sorvane.validator import FileSizeValidator, PipelineValidator

ROOT = pathlib.Path(__file__).resolve().parents[2]
MAKE_STUBS = ROOT / "scripts" / "make-stubs"
STUBS = ROOT / "python" / "sorvane"
INTERNAL = "sorvane._native"


@functools.cache
def public_modules():
    modules = [sorvane]
    for info in pkgutil.walk_packages(sorvane.__path__, "sorvane."):
        if not any(part.startswith("_") for part in info.name.split(".")):
            modules.append(importlib.import_module(info.name))
    return modules


def exported(module):
    names = getattr(module, "__all__", None)
    if names is None:
        names = [name for name in vars(module) if not name.startswith("_")]
    for name in names:
        try:
            yield name, getattr(module, name)
        except ImportError:
            continue  # an optional feature group this build leaves out


def ours(value):
    return (getattr(value, "__module__", None) or "").startswith("sorvane")


@functools.cache
def public_classes():
    found = {}
    for module in public_modules():
        for name, value in exported(module):
            if isinstance(value, type) and ours(value):
                found[f"{module.__name__}.{name}"] = value
    return found


@functools.cache
def public_functions():
    found = {}
    for module in public_modules():
        for name, value in exported(module):
            if callable(value) and not isinstance(value, type) and ours(value):
                found[f"{module.__name__}.{name}"] = value
    return found


def methods(cls):
    """The routines a class defines itself: public ones, the steps a subclass may override
    (one underscore), and the constructor and call."""
    for name, value in vars(cls).items():
        if name.startswith("__") and name not in ("__init__", "__call__"):
            continue
        if isinstance(value, (type, property)):
            continue
        routine = getattr(cls, name, None)
        if callable(routine):
            yield name, routine


def constructs_as_builtin_exception(cls):
    # A class whose construction is BaseException's: the host has no signature for those either
    # (inspect.signature(ValueError) raises).
    if not issubclass(cls, BaseException):
        return False
    return not any("__init__" in vars(klass) or "__new__" in vars(klass)
                   for klass in cls.__mro__ if klass.__module__ != "builtins")


def test_every_public_class_and_routine_has_a_signature():
    missing = []
    for name, cls in public_classes().items():
        if not constructs_as_builtin_exception(cls):
            try:
                inspect.signature(cls)
            except (TypeError, ValueError) as error:
                missing.append(f"{name}: {error}")
        for member, routine in methods(cls):
            try:
                inspect.signature(routine)
            except (TypeError, ValueError) as error:
                missing.append(f"{name}.{member}: {error}")
    for name, function in public_functions().items():
        try:
            inspect.signature(function)
        except (TypeError, ValueError) as error:
            missing.append(f"{name}: {error}")
    assert missing == []


@pytest.mark.parametrize("callable_, expected", [
    (AudioLoader, "(audio_to_text_converters=None)"),
    (AudioLoader.load, "(self, source, loaded_elements=None, **kwargs)"),
    (AudioLoader().load, "(source, loaded_elements=None, **kwargs)"),
    (QueryOptions, "(*, limit=None, offset=None, order_by=None)"),
    (HybridCache, "(path=None, memory_entries=1024)"),
    (RecursiveCharacterTextSplitter, "(*, separators=None, chunk_size=4000, chunk_overlap=200)"),
    (generate_cache_key, "(source, prefix)"),
    (FileSizeValidator, "(max_file_size=10485760, stop_on_failure=True, applicable_extensions=None)"),
    (PipelineValidator.add_validator, "(self, validator)"),
    (PipelineValidator().validate, "(file_validation_input)"),
    (sorvane.set_collector_pause, "(enabled)"),
    (canonicalize_url, "(url, keep_fragments=False)"),
    (merge_loaded_elements_by_coordinates, "(loaded_elements, existing_loaded_elements, **kwargs)"),
    (validate_kg_schema, "(kg_validation_schema, allowed_entity_types=None, allowed_relation_types=None)"),
    (VectorDBIndexer, "(data_store_map=None, em_invoker_map=None, cache_size=128, retryable_exceptions=None)"),
    (VectorDBIndexer().get_file_chunks, "(file_id, page=0, size=20, **kwargs)"),
])
def test_signatures_give_the_parameters_callers_pass(callable_, expected):
    assert str(inspect.signature(callable_)) == expected


def test_a_python_subclass_shows_the_constructor_it_runs():
    class Inherits(AudioLoader):
        pass

    class Own(AudioLoader):
        def __init__(self, converters, *, verbose=False):
            super().__init__(converters)

    class Below(Own):
        pass

    assert str(inspect.signature(Inherits)) == "(audio_to_text_converters=None)"
    assert str(inspect.signature(Own)) == "(converters, *, verbose=False)"
    assert str(inspect.signature(Below)) == "(converters, *, verbose=False)"
    assert Own(None).audio_to_text_converters is not None
    # An instance is no class: its own signature is that of calling it.
    assert AudioLoader().__signature__ is None


def test_calls_reach_the_bound_functions_unchanged():
    loader = AudioLoader()
    # The bound function's own argument errors, in its own words.
    with pytest.raises(TypeError, match="source"):
        loader.load(12)
    assert generate_cache_key(source="s", prefix="p") == generate_cache_key("s", "p")
    assert loader.load.__name__ == "load"
    assert AudioLoader.__init__.__name__ == "__init__"


class Documented(BaseLoader):
    """A host loader."""

    def load(self, source, loaded_elements=None, **kwargs):
        return []


def test_no_documentation_or_repr_names_the_internal_module():
    found = []
    for name, cls in public_classes().items():
        text = pydoc.render_doc(cls, renderer=pydoc.plaintext) + repr(cls)
        if INTERNAL in text:
            found.append(name)
    for name, function in public_functions().items():
        if INTERNAL in pydoc.render_doc(function, renderer=pydoc.plaintext):
            found.append(name)
    if INTERNAL in pydoc.render_doc(Documented, renderer=pydoc.plaintext):
        found.append("a host subclass")
    assert found == []


def test_help_shows_the_constructor_and_the_typed_signature():
    text = pydoc.render_doc(AudioLoader, renderer=pydoc.plaintext)
    assert "AudioLoader(audio_to_text_converters=None)" in text
    assert ("load(self, source: Union[str, bytes, os.PathLike], loaded_elements: Optional[list] = None, "
            "**kwargs) -> list") in text


@pytest.mark.parametrize("make", [AudioLoader, ChunkRelationMetadataDataGenerator, RecursiveCharacterTextSplitter],
                         ids=lambda make: make.__name__)
def test_messages_and_reprs_name_the_class_in_full(make):
    instance = make()
    name = make.__name__
    with pytest.raises(AttributeError) as error:
        instance.no_such_attribute
    assert str(error.value) == f"'{name}' object has no attribute 'no_such_attribute'"
    with pytest.raises(AttributeError) as error:
        make.no_such_attribute
    assert str(error.value) == f"type object '{name}' has no attribute 'no_such_attribute'"
    with pytest.raises(TypeError) as error:
        "text" + instance
    assert f'"{name}"' in str(error.value)
    assert repr(instance).startswith(f"{name}(")
    assert repr(make) == f"<class '{make.__module__}.{name}'>"


def test_bound_classes_pickle_by_reference():
    refused = []
    for name, cls in public_classes().items():
        if type(cls).__module__ == "builtins" or "pybind11" not in repr(type(cls).__mro__):
            continue  # classes written in Python or made by type(): named by the host already
        try:
            assert pickle.loads(pickle.dumps(cls)) is cls
        except Exception as error:  # noqa: BLE001 - any failure is the finding
            refused.append(f"{name}: {error!r}")
    assert refused == []


@pytest.mark.parametrize("name", sorted(public_functions()))
@pytest.mark.parametrize("protocol", [0, pickle.HIGHEST_PROTOCOL])
def test_module_functions_pickle_by_reference(name, protocol):
    function = public_functions()[name]
    assert pickle.loads(pickle.dumps(function, protocol)) is function


@pytest.mark.parametrize("name", sorted(name for name, function in public_functions().items()
                                        if isinstance(function, types.BuiltinFunctionType)))
def test_native_module_functions_are_named_by_themselves(name):
    # A built-in function that belongs to no object is shown and pickled by its own name.
    function = public_functions()[name]
    assert function.__qualname__ == function.__name__
    assert repr(function) == f"<built-in function {function.__name__}>"


def test_native_methods_are_named_by_themselves():
    misnamed = []
    for name, cls in public_classes().items():
        for member, routine in methods(cls):
            if isinstance(routine, types.BuiltinFunctionType) and ours(routine) and \
                    routine.__qualname__ != routine.__name__:
                misnamed.append(f"{name}.{member}: {routine.__qualname__}")
    assert misnamed == []


def native_classes():
    """Every class of the package's extension modules, public or not, with the classes bound in
    their scopes."""
    import sorvane._native_image
    import sorvane._native_pii
    found, modules, seen = {}, [sorvane._native, sorvane._native_image, sorvane._native_pii], set()
    classes = list(public_classes().values())
    while modules:
        module = modules.pop()
        if id(module) in seen:
            continue
        seen.add(id(module))
        for value in vars(module).values():
            if isinstance(value, types.ModuleType) and value.__name__.startswith("sorvane"):
                modules.append(value)
            elif isinstance(value, type):
                classes.append(value)
    while classes:
        cls = classes.pop()
        if id(cls) in found or not ours(cls):
            continue
        found[id(cls)] = cls
        classes.extend(value for value in vars(cls).values() if isinstance(value, type))
    return list(found.values()), seen


def routines_of(cls):
    for name, value in vars(cls).items():
        if isinstance(value, property):
            yield from ((f"{name}.{role}", getattr(value, role)) for role in ("fget", "fset", "fdel"))
        elif isinstance(value, (staticmethod, classmethod)) or type(value).__name__ == "instancemethod":
            yield name, value.__func__
        else:
            yield name, value


def test_every_native_function_words_its_own_refusals():
    # A function the binding library made itself would refuse a call in its own words, with a
    # dump of every argument; each one of ours is declared with its parameters instead.
    classes, modules = native_classes()
    undeclared = []
    for cls in classes:
        for name, routine in routines_of(cls):
            if isinstance(routine, types.BuiltinFunctionType) and type(routine.__self__).__name__ == "PyCapsule":
                undeclared.append(f"{cls.__module__}.{cls.__qualname__}.{name}")
    for module in [sorvane, *public_modules()]:
        for name, value in vars(module).items():
            if isinstance(value, types.BuiltinFunctionType) and type(value.__self__).__name__ == "PyCapsule":
                undeclared.append(f"{module.__name__}.{name}")
    assert len(classes) > 200  # the walk reached the bound classes
    assert undeclared == []


@pytest.mark.parametrize("make, read", [
    (LoaderRouter, lambda router: router.txt_loader),
    (lambda: VideoCaptionMetadata(video_summary="s", segments=[{"start_time": 0.0, "end_time": 1.0, "caption": "c"}]),
     lambda metadata: metadata.segments[0]),
])
def test_a_part_read_through_a_property_is_the_part_itself_and_keeps_its_owner(make, read):
    owner = make()
    part = read(owner)
    assert part is read(owner)
    owner_ref = weakref.ref(owner)
    del owner
    gc.collect()
    assert owner_ref() is not None  # held by the part
    del part
    gc.collect()
    assert owner_ref() is None


def test_a_property_of_the_class_reads_through_the_class_and_its_objects():
    assert "EMAIL_ADDRESS" in TextAnalyzer.supported_entities
    assert TextAnalyzer().supported_entities == TextAnalyzer.supported_entities


def test_a_native_function_runs_in_a_process_pool():
    import multiprocessing

    from sorvane.loader.pdf.pymupdf_utils import fix_image_with_transform

    picture = (ROOT / "tests" / "fixtures" / "image" / "picture.png").read_bytes()
    transforms = [(1, 0, 0, 1, 0, 0), (0, 1, -1, 0, 0, 0)]
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        results = pool.starmap(fix_image_with_transform, [(picture, transform) for transform in transforms])
    assert results == [fix_image_with_transform(picture, transform) for transform in transforms]


# --- type stubs ----------------------------------------------------------------------------


def committed_stub_files():
    return sorted(path.relative_to(STUBS) for path in STUBS.rglob("*.pyi"))


def test_the_package_ships_stubs_for_every_public_module():
    assert (STUBS / "py.typed").is_file()
    stubs = set(committed_stub_files())
    for module in public_modules():
        parts = module.__name__.split(".")[1:]
        path = pathlib.Path(*parts, "__init__.pyi") if hasattr(module, "__path__") else \
            pathlib.Path(*parts[:-1], parts[-1] + ".pyi")
        assert path in stubs, module.__name__


def test_stubs_are_python_and_import_only_what_has_a_stub():
    modules = {module.__name__ for module in public_modules()}
    for path in committed_stub_files():
        tree = ast.parse((STUBS / path).read_text(encoding="utf-8"))
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.module.startswith("sorvane"):
                assert node.module in modules, (path, node.module)
            if isinstance(node, ast.Import):
                for alias in node.names:
                    assert not alias.name.startswith("sorvane") or alias.name in modules, (path, alias.name)


def annotation_names(tree):
    for node in ast.walk(tree):
        annotations = []
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            arguments = node.args
            every = arguments.posonlyargs + arguments.args + arguments.kwonlyargs + \
                [a for a in (arguments.vararg, arguments.kwarg) if a]
            annotations = [a.annotation for a in every if a.annotation] + ([node.returns] if node.returns else [])
        elif isinstance(node, ast.AnnAssign):
            annotations = [node.annotation]
        for annotation in annotations:
            for inner in ast.walk(annotation):
                if isinstance(inner, ast.Name):
                    yield inner.id


def test_every_name_a_stub_annotates_with_is_defined_in_it():
    for path in committed_stub_files():
        tree = ast.parse((STUBS / path).read_text(encoding="utf-8"))
        defined = set(dir(builtins))
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom):
                defined.update(alias.asname or alias.name for alias in node.names)
            elif isinstance(node, ast.Import):
                defined.update((alias.asname or alias.name).split(".")[0] for alias in node.names)
            elif isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
                defined.add(node.name)
            elif isinstance(node, (ast.Assign, ast.AnnAssign)):
                targets = node.targets if isinstance(node, ast.Assign) else [node.target]
                defined.update(t.id for t in targets if isinstance(t, ast.Name))
        undefined = set(annotation_names(tree)) - defined
        assert not undefined, (path, sorted(undefined))


def test_stubs_carry_parameter_names_and_types():
    text = (STUBS / "loader" / "audio" / "audio_loader.pyi").read_text(encoding="utf-8")
    assert "class AudioLoader(sorvane.loader.base_loader.BaseLoader):" in text
    assert ("def load(self, source: Union[str, bytes, os.PathLike[Any]], "
            "loaded_elements: Optional[list[dict[str, Any]]] = None, **kwargs: Any) -> list[dict[str, Any]]: ...") in text
    assert "from typing import Any, List, Optional, Union" in text
    assert "from sorvane.loader.audio.audio_loader import AudioLoader as AudioLoader" in \
        (STUBS / "loader" / "audio" / "__init__.pyi").read_text(encoding="utf-8")


@pytest.mark.parametrize("stub, function, returned", [
    ("loader/pipeline_loader.pyi", "load", "list[dict[str, Any]]"),
    ("loader/html/html_base_loader.pyi", "load", "list[dict[str, Any]]"),
    ("loader/html/flat/html_flat_loader.pyi", "load", "list[dict[str, Any]]"),
    ("loader/html/nested/html_nested_loader.pyi", "load", "list[dict[str, Any]]"),
    ("indexer/vector/vector_db_indexer.pyi", "index_file_chunks", "dict[str, Any]"),
    ("indexer/graph/graphiti_graph_rag_indexer.pyi", "index_file_chunks", "dict[str, Any]"),
    ("indexer/graph/light_rag_graph_rag_indexer.pyi", "index_file_chunks", "dict[str, Any]"),
    ("indexer/graph/llama_index_graph_rag_indexer.pyi", "index_file_chunks", "dict[str, Any]"),
])
def test_stubs_give_what_operations_return(stub, function, returned):
    tree = ast.parse((STUBS / stub).read_text(encoding="utf-8"))
    [node] = [node for node in ast.walk(tree) if isinstance(node, ast.FunctionDef) and node.name == function]
    assert ast.unparse(node.returns) == returned


def test_the_package_stub_states_its_version():
    tree = ast.parse((STUBS / "__init__.pyi").read_text(encoding="utf-8"))
    declared = {node.target.id: ast.unparse(node.annotation) for node in tree.body if isinstance(node, ast.AnnAssign)}
    assert declared["__version__"] == "str"


def run_check(stubs):
    environment = dict(os.environ, PYTHONPATH=str(pathlib.Path(sorvane.__file__).resolve().parents[1]))
    return subprocess.run([sys.executable, str(MAKE_STUBS), "--check", "--stubs", str(stubs)], env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def test_the_committed_stubs_are_current():
    result = run_check(STUBS)
    assert result.returncode == 0, result.stdout


@pytest.fixture
def stub_copy(tmp_path):
    copy = tmp_path / "sorvane"
    for path in committed_stub_files() + [pathlib.Path("py.typed")]:
        (copy / path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(STUBS / path, copy / path)
    return copy


def edit_a_line(path):
    text = path.read_text(encoding="utf-8")
    edited = text.replace("loaded_elements: Optional[list[", "loaded_elements: Optional[dict[", 1)
    assert edited != text
    path.write_text(edited, encoding="utf-8")


@pytest.mark.parametrize("change, named", [
    (lambda copy: edit_a_line(copy / "loader" / "audio" / "audio_loader.pyi"), "audio_loader.pyi"),
    (lambda copy: (copy / "model" / "element.pyi").unlink(), "element.pyi"),
    (lambda copy: (copy / "model" / "stray.pyi").write_text("x: int\n"), "stray.pyi"),
    (lambda copy: (copy / "py.typed").unlink(), "py.typed"),
], ids=["edited", "missing", "stray", "no-marker"])
def test_the_stub_check_fails_when_the_stubs_drift(stub_copy, change, named):
    change(stub_copy)
    result = run_check(stub_copy)
    assert result.returncode == 1
    assert named in result.stdout


def test_declared_functions_stay_as_they_are_when_another_extension_module_is_imported():
    # Each extension module presents its own public surface when imported; the declared methods,
    # constructors and property accessors of the modules imported before must be left alone.
    script = """
import sorvane
from sorvane.loader.json import VantiroJSONLoader
from sorvane.loader.pdf import PyMuPDFLoader
from sorvane.validator import FileSizeValidator
def read():
    return [PyMuPDFLoader.__dict__['__init__'], VantiroJSONLoader.__dict__['_resolve_columns'],
            FileSizeValidator.__dict__['max_file_size'].fset, FileSizeValidator.__dict__['max_file_size'].fget]
before = read()
import sorvane._native_pii, sorvane._native_image
print([a is b for a, b in zip(before, read())])
"""
    answer = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert answer.returncode == 0, answer.stderr
    assert answer.stdout.strip() == "[True, True, True, True]"
