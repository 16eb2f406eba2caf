import codecs
import io
import logging
import mimetypes
import os
import random
import sys

import pytest

import sorvane.validator as validator_package
import sorvane.validator.model as model_package
from sorvane._native import ValidationError
from sorvane.validator import (
    CharacterCountValidator,
    FileSizeValidator,
    MediaDurationValidator,
    PageCountValidator,
    PipelineValidator,
)
from sorvane.validator.base_validator import BaseValidator
from sorvane.validator.model import ValidatorInput, ValidatorResult

PIECE = 131072


@pytest.fixture
def vdir(fixtures):
    return fixtures / "validator"


def open_input(path):
    return ValidatorInput.from_path(str(path))


def memory_input(data, extension, name=None):
    return ValidatorInput(name=name or f"memory.{extension}", extension=extension, size=len(data),
                          file=io.BytesIO(data))


def reference_count(handle, limit, piece=PIECE):
    """The counting loop written with the host's own incremental decoder."""
    decoder = codecs.getincrementaldecoder("utf-8")(errors="strict")
    total = 0
    while True:
        chunk = handle.read(piece)
        if not chunk:
            break
        total += len(decoder.decode(chunk))
        if total > limit:
            return total, True
    total += len(decoder.decode(b"", final=True))
    return total, total > limit


# --- packages ---------------------------------------------------------------------------------

def test_packages_export_their_classes_at_their_module_paths():
    assert validator_package.__all__ == ["CharacterCountValidator", "FileSizeValidator", "MediaDurationValidator",
                                         "PageCountValidator", "PipelineValidator"]
    assert model_package.__all__ == ["ValidatorInput", "ValidatorResult"]
    assert "sorvane.loader.csv.pandas_loader" in sys.modules
    for cls, module in [(CharacterCountValidator, "character_count_validator"),
                        (FileSizeValidator, "file_size_validator"),
                        (MediaDurationValidator, "media_duration_validator"),
                        (PageCountValidator, "page_count_validator"),
                        (PipelineValidator, "pipeline_validator"),
                        (BaseValidator, "base_validator")]:
        assert cls.__module__ == f"sorvane.validator.{module}"
    assert ValidatorInput.__module__ == "sorvane.validator.model.validator_input"
    assert ValidatorResult.__module__ == "sorvane.validator.model.validator_result"


# --- ValidatorResult ----------------------------------------------------------------------------

def test_result_defaults_and_own_params():
    first = ValidatorResult(is_valid=True, source_validator="X")
    second = ValidatorResult(is_valid=True, source_validator="X")
    assert (first.message, first.params) == ("", {})
    first.params["k"] = 1
    assert second.params == {}
    given = {"a": 1}
    result = ValidatorResult(is_valid=False, source_validator="X", message="m {a}", params=given)
    assert result.params == given
    assert result.model_dump() == {"is_valid": False, "source_validator": "X", "message": "m {a}",
                                   "params": {"a": 1}}


@pytest.mark.parametrize("kwargs, field", [
    ({"source_validator": "X"}, "is_valid"),
    ({"is_valid": True}, "source_validator"),
    ({"is_valid": [], "source_validator": "X"}, "is_valid"),
    ({"is_valid": True, "source_validator": 3}, "source_validator"),
    ({"is_valid": True, "source_validator": "X", "params": [1]}, "params"),
    ({"is_valid": True, "source_validator": "X", "message": None}, "message"),
])
def test_result_refuses_missing_and_ill_typed_fields(kwargs, field):
    with pytest.raises(ValidationError) as raised:
        ValidatorResult(**kwargs)
    assert isinstance(raised.value, ValueError)
    assert [error["loc"] for error in raised.value.errors()] == [(field,)]


def test_result_reads_an_integer_of_any_size_as_a_truth_value_or_refuses_it():
    assert ValidatorResult(is_valid=1, source_validator="X").is_valid is True
    # An integer far beyond 64 bits is no truth value: refused by field like 2 is, not a
    # failure of the call itself.
    for huge in (10**400, -10**400, 2):
        with pytest.raises(ValidationError) as raised:
            ValidatorResult(is_valid=huge, source_validator="X")
        assert [error["type"] for error in raised.value.errors()] == ["bool_parsing"]


def test_input_size_takes_integers_of_any_size_and_form():
    def size_of(value):
        return ValidatorInput(name="a", extension="a", size=value, file=None).size

    assert size_of(10**40) == 10**40
    assert size_of(1e20) == 10**20 and type(size_of(1e20)) is int
    assert size_of(" -1_000 ") == -1000
    assert size_of("\u0661\u0662") == 12
    assert size_of(True) == 1
    with pytest.raises(ValidationError) as raised:
        size_of("1" * 4301)
    assert [error["type"] for error in raised.value.errors()] == ["int_parsing"]


# --- ValidatorInput -----------------------------------------------------------------------------

@pytest.mark.parametrize("relative, name, extension", [
    ("data/Report.PDF", "Report.PDF", "pdf"),
    ("d/archive.tar.gz", "archive.tar.gz", "gz"),
    ("README", "README", ""),
    (".profile", ".profile", ""),
    ("notes.", "notes.", ""),
    ("table.CSV", "table.CSV", "csv"),
    ("clip.unknownext", "clip.unknownext", "unknownext"),
    ("scan.tgz", "scan.tgz", "tgz"),
])
def test_from_path_fields(tmp_path, relative, name, extension):
    path = tmp_path / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"12345")
    with ValidatorInput.from_path(str(path)) as record:
        assert (record.name, record.extension, record.size) == (name, extension, 5)
        assert record.content_type == mimetypes.guess_type(str(path))[0]
        assert record.file.name == str(path)
        assert record.file.tell() == 0 and record.file.read() == b"12345"
    assert record.file.closed


def test_from_path_keeps_a_relative_path_on_the_stream(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a.txt").write_bytes(b"")
    with ValidatorInput.from_path("a.txt") as record:
        assert record.file.name == "a.txt"
        assert (record.size, record.file.tell()) == (0, 0)


def test_from_path_failures_open_nothing(tmp_path):
    with pytest.raises(FileNotFoundError):
        ValidatorInput.from_path(str(tmp_path / "missing.pdf"))
    with pytest.raises(IsADirectoryError):
        ValidatorInput.from_path(str(tmp_path))


def test_size_is_measured_once(tmp_path):
    path = tmp_path / "grow.txt"
    path.write_bytes(b"abc")
    with ValidatorInput.from_path(str(path)) as record:
        path.write_bytes(b"abcdef")
        assert record.size == 3


def test_close_is_idempotent_and_quiet():
    record = memory_input(b"x", "txt")
    record.close()
    record.close()
    assert record.file.closed

    class FailingClose(io.BytesIO):
        def close(self):
            raise OSError("disk gone")

    ValidatorInput(name="a", extension="a", size=0, file=FailingClose()).close()
    ValidatorInput.model_construct(name="a", extension="a", size=0, file=object()).close()


def test_scope_closes_on_error_and_reraises():
    record = memory_input(b"x", "txt")
    with pytest.raises(KeyError, match="boom"):
        with record as entered:
            assert entered is record
            raise KeyError("boom")
    assert record.file.closed


def test_direct_construction_validates_fields():
    record = ValidatorInput(name="n.txt", extension="txt", size="7", file=io.BytesIO())
    assert record.size == 7 and record.content_type is None
    with pytest.raises(ValidationError) as raised:
        ValidatorInput(name=1, extension="txt", size=1.5)
    assert [error["loc"][0] for error in raised.value.errors()] == ["name", "size", "file"]
    assert ValidatorInput.model_config["arbitrary_types_allowed"] is True


# --- BaseValidator ------------------------------------------------------------------------------

class Recording(BaseValidator):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.calls = 0

    def _validate(self, file_validation_input):
        self.calls += 1
        return ValidatorResult(is_valid=False, source_validator="Recording", params={"x": 1})


@pytest.mark.parametrize("extensions, extension, runs", [
    (None, "docx", True),
    ([], "docx", True),
    (["pdf"], "pdf", True),
    (["pdf"], "docx", False),
    (["PDF"], "pdf", False),
    ([".pdf"], "pdf", False),
])
def test_extension_filter(caplog, extensions, extension, runs):
    validator = Recording(False, extensions)
    caplog.set_level(logging.DEBUG, logger="Recording")
    result = validator.validate(memory_input(b"", extension))
    assert validator.calls == int(runs)
    skip_lines = [r.getMessage() for r in caplog.records if r.name == "Recording"]
    if runs:
        assert result.params == {"x": 1} and skip_lines == []
    else:
        assert result == ValidatorResult(is_valid=True, source_validator="Recording")
        assert skip_lines == [f"Skipping validation for {extension} because it is not applicable."]


def test_base_contract():
    with pytest.raises(TypeError):
        BaseValidator()

    class Lacking(BaseValidator):
        pass

    with pytest.raises(TypeError):
        Lacking()

    class Calling(BaseValidator):
        def _validate(self, file_validation_input):
            return super()._validate(file_validation_input)

    with pytest.raises(NotImplementedError, match="Subclasses must implement this method"):
        Calling().validate(memory_input(b"", "txt"))

    class Failing(BaseValidator):
        def _validate(self, file_validation_input):
            raise LookupError("from the check")

    with pytest.raises(LookupError, match="from the check"):
        Failing().validate(memory_input(b"", "txt"))


class SubResult(ValidatorResult):
    pass


@pytest.mark.parametrize("cls", [Recording, FileSizeValidator, PageCountValidator, CharacterCountValidator,
                                 MediaDurationValidator])
@pytest.mark.parametrize("answer, refused", [
    (None, "NoneType"),
    ({"is_valid": True, "source_validator": "x"}, "dict"),
    (True, "bool"),
])
def test_a_check_answering_no_result_is_refused_naming_the_check(cls, answer, refused):
    checking = type(cls.__name__, (cls,), {"_validate": lambda self, file_validation_input: answer})
    with pytest.raises(TypeError, match=f"^_validate returned {refused}, expected ValidatorResult$"):
        checking().validate(memory_input(b"words", "txt"))


def test_a_check_answering_a_result_of_a_subclass_gets_it_back_as_it_is():
    params = {"kept": object()}
    given = SubResult(is_valid=False, source_validator="Mine", params=params)
    checking = type("Mine", (FileSizeValidator,), {"_validate": lambda self, file_validation_input: given})
    assert checking().validate(memory_input(b"words", "txt")) is given


def test_settings_are_kept_as_given():
    extensions = ["pdf"]
    validator = Recording(True, extensions)
    assert validator.applicable_extensions is extensions and validator.stop_on_failure is True
    assert validator.logger.name == "Recording"
    extensions.append("txt")  # the list is the caller's: later changes count
    validator.validate(memory_input(b"", "txt"))
    assert validator.calls == 1


# --- FileSizeValidator --------------------------------------------------------------------------

@pytest.mark.parametrize("size, valid", [(0, True), (10485760, True), (10485761, False)])
def test_file_size_limit_is_inclusive(size, valid):
    record = ValidatorInput(name="f.bin", extension="bin", size=size, file=io.BytesIO())
    result = FileSizeValidator().validate(record)
    params = {"file_size_input_file_size": size, "file_size_max_file_size": 10485760}
    message = "" if valid else "File size exceeded. Maximum allowed file size is {file_size_max_file_size} bytes."
    assert result == ValidatorResult(is_valid=valid, source_validator="FileSizeValidator", message=message,
                                     params=params)


@pytest.mark.parametrize("cls, limit_name", [
    (FileSizeValidator, "max_file_size"),
    (PageCountValidator, "max_pages"),
    (CharacterCountValidator, "max_character_length"),
    (MediaDurationValidator, "max_duration_seconds"),
])
def test_limits_must_be_positive(cls, limit_name):
    for bad in (0, -1):
        with pytest.raises(ValueError, match=f"^{limit_name} must be greater than 0$"):
            cls(bad)
        with pytest.raises(ValueError, match=f"^{limit_name} must be greater than 0$"):
            cls(**{limit_name: bad})
    assert getattr(cls(1), limit_name) == 1
    with pytest.raises(TypeError):
        cls("10")


@pytest.mark.parametrize("cls, limit_name, limit, stop", [
    (FileSizeValidator, "max_file_size", 10485760, True),
    (PageCountValidator, "max_pages", 100, False),
    (CharacterCountValidator, "max_character_length", 500000, False),
    (MediaDurationValidator, "max_duration_seconds", 1800.0, True),
])
def test_defaults(cls, limit_name, limit, stop):
    validator = cls()
    assert getattr(validator, limit_name) == limit
    assert validator.stop_on_failure is stop and validator.applicable_extensions is None


def test_file_size_beyond_64_bits():
    huge = ValidatorInput(name="f.bin", extension="bin", size=10**30, file=io.BytesIO())
    result = FileSizeValidator().validate(huge)
    assert result.is_valid is False and result.params["file_size_input_file_size"] == 10**30


def test_file_size_reads_only_the_recorded_size():
    record = memory_input(b"12345", "bin")
    record.close()
    assert FileSizeValidator(4).validate(record).is_valid is False
    skipped = FileSizeValidator(1, applicable_extensions=["pdf"]).validate(record)
    assert skipped == ValidatorResult(is_valid=True, source_validator="FileSizeValidator")


def test_subclass_reports_its_own_name(vdir):
    class MySize(FileSizeValidator):
        pass

    class MyCount(CharacterCountValidator):
        pass

    with open_input(vdir / "seven.txt") as record:
        assert MySize(1).validate(record).source_validator == "MySize"
        assert MyCount(1).validate(record).source_validator == "MyCount"


# --- PageCountValidator -------------------------------------------------------------------------

@pytest.mark.parametrize("name, pages, valid", [
    ("one_page.pdf", 1, True),
    ("three_pages.pdf", 3, True),
    ("hundred_pages.pdf", 100, True),
    ("hundred_one_pages.pdf", 101, False),
    # Its /Count entries claim 1,000,000 pages; the tree holds two.
    ("inflated_count.pdf", 2, True),
])
def test_page_count(vdir, name, pages, valid):
    with open_input(vdir / name) as record:
        record.file.seek(17)
        result = PageCountValidator().validate(record)
        assert record.file.tell() == 0
        assert result.params == {"page_count_input_page_count": pages, "page_count_max_pages": 100}
        assert result.is_valid is valid
        assert result.message == ("" if valid else
                                  "Maximum number of pages exceeded. Maximum allowed number of pages is "
                                  "{page_count_max_pages}.")
        assert PageCountValidator().validate(record).params == result.params


def test_page_count_reads_any_stream(vdir):
    data = (vdir / "three_pages.pdf").read_bytes()
    record = memory_input(data, "pdf")
    assert PageCountValidator(2).validate(record).params["page_count_input_page_count"] == 3
    assert record.file.tell() == 0


def test_page_count_of_upper_case_name(tmp_path, vdir):
    path = tmp_path / "Report.PDF"
    path.write_bytes((vdir / "three_pages.pdf").read_bytes())
    with open_input(path) as record:
        assert PageCountValidator().validate(record).params["page_count_input_page_count"] == 3
    with pytest.raises(NotImplementedError, match="^Page count validation is not supported for file type: PDF$"):
        PageCountValidator().validate(ValidatorInput(name="r", extension="PDF", size=0, file=io.BytesIO()))


def test_page_count_refuses_other_kinds(vdir):
    record = memory_input(b"PK", "docx")
    with pytest.raises(NotImplementedError, match="^Page count validation is not supported for file type: docx$"):
        PageCountValidator().validate(record)
    assert PageCountValidator(applicable_extensions=["pdf"]).validate(record).is_valid is True


@pytest.mark.parametrize("name, reason", [
    ("truncated.pdf", ""),
    ("not_a_pdf.pdf", ""),
    ("empty.txt", ""),
    # Page trees that lead back to themselves: no made-up count may pass.
    ("looping_page_tree.pdf", "page tree is damaged"),
    ("looping_branch.pdf", "page tree is damaged"),
])
def test_damaged_pdf_raises_and_rewinds(tmp_path, vdir, name, reason):
    path = tmp_path / "damaged.pdf"
    path.write_bytes((vdir / name).read_bytes())
    with open_input(path) as record:
        with pytest.raises(ValueError, match=reason):
            PageCountValidator(max_pages=10**7).validate(record)
        assert record.file.tell() == 0


def test_page_count_on_closed_stream_raises_the_stream_error(vdir):
    record = open_input(vdir / "one_page.pdf")
    record.close()
    with pytest.raises(ValueError, match="closed file"):
        PageCountValidator().validate(record)


# --- CharacterCountValidator --------------------------------------------------------------------

@pytest.mark.parametrize("name, limit, count, valid", [
    ("empty.txt", 1, 0, True),
    ("seven.txt", 7, 7, True),
    ("seven.txt", 6, 7, False),
    ("bom_crlf.txt", 100, 8, True),
    ("table.csv", 100, 21, True),
    ("table.tsv", 100, 19, True),
    ("straddle.txt", 10**6, PIECE + 1, True),
])
def test_character_count(vdir, name, limit, count, valid):
    with open_input(vdir / name) as record:
        result = CharacterCountValidator(limit).validate(record)
        assert record.file.tell() == 0
    assert result.params == {"character_count_input_character_count": count,
                             "character_count_max_character_length": limit}
    assert result.is_valid is valid
    assert result.message == ("" if valid else "Maximum character limit exceeded. Maximum allowed character "
                                               "length is {character_count_max_character_length} characters.")
    with open(vdir / name, "rb") as handle:
        assert reference_count(handle, limit) == (count, not valid)


def test_long_file_stops_after_the_piece_that_passes_the_limit(tmp_path):
    path = tmp_path / "long.txt"
    path.write_bytes(b"x" * (5 * PIECE))
    with open_input(path) as record:
        record.file.seek(3)
        result = CharacterCountValidator(10).validate(record)
        assert record.file.tell() == 0
    assert result.params["character_count_input_character_count"] == PIECE
    assert result.is_valid is False


def test_character_count_matches_the_host_decoder_on_random_text():
    rng = random.Random(7)
    alphabet = ["a", "\n", "\r\n", "é", "€", "\U0001F600", "\ufeff", "中"]
    for _ in range(20):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 400)))
        data = text.encode("utf-8")
        limit = rng.randrange(1, 500)
        piece = rng.randrange(1, 9)

        class Small(CharacterCountValidator):
            CHUNK_SIZE_BYTES = piece

        result = Small(limit).validate(memory_input(data, "txt"))
        expected = reference_count(io.BytesIO(data), limit, piece)
        assert (result.params["character_count_input_character_count"], not result.is_valid) == expected


@pytest.mark.parametrize("name, limit", [("bad_early.txt", 100), ("cut_end.txt", 100), ("bad_late.txt", 10**6)])
def test_bad_utf8_raises_the_host_decoder_error(vdir, name, limit):
    with open(vdir / name, "rb") as handle:
        with pytest.raises(UnicodeDecodeError) as expected:
            reference_count(handle, limit)
        stopped_at = handle.tell()
    with open_input(vdir / name) as record:
        with pytest.raises(UnicodeDecodeError) as raised:
            CharacterCountValidator(limit).validate(record)
        assert record.file.tell() == stopped_at
    assert str(raised.value) == str(expected.value)
    assert (raised.value.start, raised.value.end, raised.value.reason) == \
        (expected.value.start, expected.value.end, expected.value.reason)


def test_bad_utf8_after_the_limit_is_never_read(vdir):
    with open_input(vdir / "bad_late.txt") as record:
        result = CharacterCountValidator(10).validate(record)
    assert result.is_valid is False
    assert result.params["character_count_input_character_count"] == PIECE


@pytest.mark.parametrize("extension", ["md", "pdf", ""])
def test_character_count_refuses_other_kinds(extension):
    record = memory_input(b"abc", extension, name="file")
    with pytest.raises(NotImplementedError) as raised:
        CharacterCountValidator().validate(record)
    assert str(raised.value) == "Character length validation is not supported for file type: " + extension
    skipped = CharacterCountValidator(applicable_extensions=["txt", "csv"]).validate(record)
    assert skipped == ValidatorResult(is_valid=True, source_validator="CharacterCountValidator")


def test_count_characters_returns_the_pair():
    record = memory_input(b"abcdef", "txt")
    assert CharacterCountValidator(3)._count_characters(record) == (6, True)
    record.file.seek(0)
    assert CharacterCountValidator(6)._count_characters(record) == (6, False)


# --- MediaDurationValidator ---------------------------------------------------------------------

@pytest.mark.parametrize("name, seconds", [("tone.wav", 2.5), ("tone.ogg", 2.5), ("clip.webm", 2.0)])
def test_media_duration(vdir, name, seconds):
    with open_input(vdir / name) as record:
        assert MediaDurationValidator().validate(record) == ValidatorResult(
            is_valid=True, source_validator="MediaDurationValidator",
            params={"duration_input_duration_seconds": seconds, "duration_max_duration_seconds": 1800.0})
        at_limit = MediaDurationValidator(seconds).validate(record)
        assert at_limit.is_valid is True
        over = MediaDurationValidator(seconds - 0.5).validate(record)
    assert over.is_valid is False
    assert over.message == "Media duration exceeded. Maximum allowed duration is {duration_max_duration_seconds} seconds."
    assert over.params == {"duration_input_duration_seconds": seconds, "duration_max_duration_seconds": seconds - 0.5}


def test_media_without_the_library_names_the_loading_failure_as_cause(tmp_path, vdir):
    import os
    import subprocess
    import sys

    # Broken libraries of the library's names, found first: loading fails as on a host without it.
    for name in ("libmediainfo.so.0", "libmediainfo.so"):
        (tmp_path / name).write_text("not a library\n")
    script = f"""
from sorvane.validator import MediaDurationValidator
from sorvane.validator.model import ValidatorInput
with ValidatorInput.from_path({str(vdir / 'tone.wav')!r}) as record:
    try:
        MediaDurationValidator().validate(record)
    except ImportError as error:
        print(error)
        print(type(error.__cause__).__name__, "|", error.__cause__)
"""
    environment = {**os.environ, "LD_LIBRARY_PATH": str(tmp_path)}
    lines = subprocess.run([sys.executable, "-c", script], env=environment, check=True, stdout=subprocess.PIPE,
                           text=True).stdout.splitlines()
    assert lines[0] == "Duration validation requires pymediainfo. Install the extra sorvane[audio] or sorvane[video]."
    assert lines[1].startswith("ImportError | libmediainfo cannot be loaded: ") and "libmediainfo.so.0" in lines[1]


def test_result_data_model_surface():
    result = ValidatorResult(is_valid=False, source_validator="X", message="m {a}", params={"a": [1]})
    assert ValidatorResult.model_fields == ("is_valid", "source_validator", "message", "params")
    assert ValidatorResult.model_validate(result.model_dump()) == result
    assert ValidatorResult.model_validate(result) is result
    with pytest.raises(ValidationError):
        ValidatorResult.model_validate({"is_valid": True})
    with pytest.raises(ValidationError):
        ValidatorResult.model_validate([True, "X"])
    shallow, deep = result.model_copy(update={"is_valid": True}), result.model_copy(deep=True)
    assert shallow.is_valid is True and result.is_valid is False
    assert shallow.params is result.params
    assert deep == result and deep.params["a"] is not result.params["a"]
    assert result.model_dump_json() == '{"is_valid":false,"source_validator":"X","message":"m {a}","params":{"a":[1]}}'
    built = ValidatorResult.model_construct(is_valid=True, source_validator=3)
    assert built.source_validator == 3 and built.message == "" and built.params == {}
    # The class model_construct takes is no keyword: a field of its name is kept as any other.
    assert ValidatorResult.model_construct(arg0=1).arg0 == 1
    assert ValidatorInput.model_construct(arg0=1).arg0 == 1


def test_media_is_read_through_the_open_handle(tmp_path, vdir, monkeypatch):
    (tmp_path / "a").mkdir()
    (tmp_path / "a" / "tone.wav").write_bytes((vdir / "tone.wav").read_bytes())
    monkeypatch.chdir(tmp_path / "a")
    with ValidatorInput.from_path("tone.wav") as record:
        monkeypatch.chdir(tmp_path)  # the relative path now names nothing
        record.file.seek(11)
        assert MediaDurationValidator()._get_duration_seconds(record) == 2.5
        assert record.file.tell() == 11
    wav = memory_input((vdir / "tone.wav").read_bytes(), "wav")
    assert MediaDurationValidator()._get_duration_seconds(wav) == 2.5


def test_media_without_duration_names_the_file(vdir):
    with open_input(vdir / "seven.txt") as record:
        with pytest.raises(ValueError, match="^No duration info found in file: seven.txt$"):
            MediaDurationValidator().validate(record)
        skipped = MediaDurationValidator(applicable_extensions=["wav"]).validate(record)
        assert skipped.is_valid is True and skipped.params == {}
    assert MediaDurationValidator(0.5).max_duration_seconds == 0.5


# --- PipelineValidator --------------------------------------------------------------------------

class Fixed(BaseValidator):
    def __init__(self, valid, stop_on_failure=False, applicable_extensions=None, error=None):
        super().__init__(stop_on_failure, applicable_extensions)
        self.valid, self.error, self.calls = valid, error, 0

    def _validate(self, file_validation_input):
        self.calls += 1
        if self.error:
            raise self.error
        return ValidatorResult(is_valid=self.valid, source_validator="Fixed")


def test_pipeline_builds_by_chaining():
    pipeline = PipelineValidator()
    assert pipeline.validators == [] and pipeline.validate(memory_input(b"", "txt")) == []
    first, second = Fixed(True), Fixed(True)
    assert pipeline.add_validator(first).add_validator(second) is pipeline
    assert pipeline.validators == [first, second] and pipeline.validators[0] is first


@pytest.mark.parametrize("stop, ran", [(True, 2), (False, 3)])
def test_pipeline_stops_after_a_stopping_failure(stop, ran):
    validators = [Fixed(True, stop_on_failure=True), Fixed(False, stop_on_failure=stop), Fixed(False, True)]
    pipeline = PipelineValidator()
    for validator in validators:
        pipeline.add_validator(validator)
    results = pipeline.validate(memory_input(b"", "txt"))
    assert [r.is_valid for r in results] == [True, False, False][:ran]
    assert [v.calls for v in validators] == [1, 1, int(ran == 3)]


def test_pipeline_skips_repeats_and_errors():
    skipped = Fixed(False, stop_on_failure=True, applicable_extensions=["pdf"])
    repeated = Fixed(True)
    pipeline = PipelineValidator().add_validator(skipped).add_validator(repeated).add_validator(repeated)
    results = pipeline.validate(memory_input(b"", "txt"))
    assert [r.is_valid for r in results] == [True, True, True] and repeated.calls == 2
    assert pipeline.validate(memory_input(b"", "txt")) is not results

    failing, after = Fixed(True, error=RuntimeError("measuring failed")), Fixed(True)
    with pytest.raises(RuntimeError, match="measuring failed"):
        PipelineValidator().add_validator(failing).add_validator(after).validate(memory_input(b"", "txt"))
    assert after.calls == 0


def test_pipeline_on_a_text_file(vdir):
    pipeline = (PipelineValidator().add_validator(FileSizeValidator(10**6))
                .add_validator(CharacterCountValidator(5, True)).add_validator(PageCountValidator(2)))
    with open_input(vdir / "seven.txt") as record:
        results = pipeline.validate(record)
    assert [r.source_validator for r in results] == ["FileSizeValidator", "CharacterCountValidator"]
    assert results[1].is_valid is False
    assert results[1].params["character_count_input_character_count"] == 7
    assert "{character_count_max_character_length}" in results[1].message


def test_content_type_is_the_host_guess_for_every_known_suffix(tmp_path):
    mimetypes.init()
    suffixes = set(mimetypes.types_map) | set(mimetypes.common_types) | set(mimetypes.suffix_map)
    names = []
    for suffix in sorted(suffixes):
        names += [f"f{suffix}", f"f{suffix.upper()}", f"f{suffix}.gz", f"f{suffix}.Z", f"f{suffix}.bz2"]
    names += ["f.tar.xz", "f.txt.br", "f.GZ", "f", "f.", ".bashrc", "f.nosuchsuffix"]
    path = tmp_path / "x"
    path.write_bytes(b"")
    for name in names:
        target = tmp_path / name
        path.rename(target)
        with ValidatorInput.from_path(str(target)) as record:
            assert record.content_type == mimetypes.guess_type(str(target))[0], name
        path = target


# --- steps a subclass replaces ------------------------------------------------------------------

@pytest.mark.parametrize("cls, limit_name", [
    (FileSizeValidator, "max_file_size"), (PageCountValidator, "max_pages"),
    (CharacterCountValidator, "max_character_length"), (MediaDurationValidator, "max_duration_seconds"),
])
def test_a_subclass_limit_check_decides_in_place_of_ours(cls, limit_name):
    checked = []

    class Lenient(cls):
        def _validate_input(self, value):
            checked.append(value)

    class Strict(cls):
        def _validate_input(self, value):
            raise ValueError("refused by the subclass")

    made = Lenient(0)
    assert checked == [0] and getattr(made, limit_name) == 0
    with pytest.raises(ValueError, match="^refused by the subclass$"):
        Strict(5)


def test_a_replaced_count_reads_the_stream_where_the_check_put_it(vdir):
    """The check rewinds before counting: a subclass reading the file itself starts at its start,
    however far the caller had read, and the file is rewound again afterwards."""
    read = []

    class OwnCount(CharacterCountValidator):
        def _count_characters(self, file_validation_input):
            read.append(file_validation_input.file.read())
            text = read[-1].decode()
            return len(text), len(text) > self.max_character_length

    with open_input(vdir / "seven.txt") as record:
        whole = record.file.read()
        record.file.seek(3)
        result = OwnCount(100).validate(record)
        assert record.file.tell() == 0
    assert read == [whole]
    assert result.params["character_count_input_character_count"] == len(whole.decode())


@pytest.mark.parametrize("cls, step, answer, error, words", [
    (CharacterCountValidator, "_count_characters", 7, TypeError, "_count_characters returned int"),
    (CharacterCountValidator, "_count_characters", ("7", True), TypeError, "_count_characters returned"),
    (CharacterCountValidator, "_count_characters", (7,), TypeError, "_count_characters returned"),
    (MediaDurationValidator, "_get_duration_seconds", "long", TypeError, "_get_duration_seconds returned str"),
    (MediaDurationValidator, "_get_duration_seconds", None, TypeError, "_get_duration_seconds returned NoneType"),
    (MediaDurationValidator, "_get_duration_seconds", float("nan"), ValueError, "_get_duration_seconds returned nan"),
])
def test_a_wrong_answer_of_a_replaced_step_is_refused_naming_it(vdir, cls, step, answer, error, words):
    replaced = type("Replaced" + cls.__name__, (cls,), {step: lambda self, file_validation_input: answer})
    path = vdir / ("seven.txt" if cls is CharacterCountValidator else "tone.wav")
    with open_input(path) as record:
        with pytest.raises(error) as raised:
            replaced().validate(record)
    assert str(raised.value).startswith(words)
