"""The personal-data anonymisation generator and the privacy layer of the "pii" group."""

import asyncio
import copy
import logging
import pathlib
import subprocess
import sys
import threading

import pytest

from sorvane.data_generator.base_data_generator import BaseDataGenerator
from sorvane.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator
from sorvane.platform.privacy import TextAnalyzer, TextAnonymizer, detect_language

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "pii"
SAMPLE = "Mail ana@example.com or ana@example.com, call +62 812 3456 7890"


def element(text, **extra):
    return {"text": text, "structure": "paragraph",
            "metadata": {"source": "s", "source_type": "txt", "loaded_datetime": "d", **extra}}


def test_anonymises_and_records_values_once():
    generator = PIITextAnonymizationDataGenerator()
    assert isinstance(generator, BaseDataGenerator)
    given = [element(SAMPLE, entities=["old"], keep=1), element("nothing personal")]
    before = copy.deepcopy(given)
    out = generator.generate(given)
    assert given == before
    text = out[0]["text"]
    assert "ana@example.com" not in text and "3456" not in text
    assert out[0]["metadata"]["entities"] == ["ana@example.com", "+62 812 3456 7890"]
    mapping = out[0]["metadata"]["pii_mapping"]
    assert sorted(mapping.values()) == ["+62 812 3456 7890", "ana@example.com"]
    assert all(placeholder in text for placeholder in mapping)
    assert list(out[0]["metadata"]) == ["source", "source_type", "loaded_datetime", "entities", "keep", "pii_mapping"]
    assert out[1]["text"] == "nothing personal"
    assert out[1]["metadata"]["entities"] == [] and out[1]["metadata"]["pii_mapping"] == {}


def test_languages_and_log_lines(caplog):
    generator = PIITextAnonymizationDataGenerator()
    letters = [element((FIXTURES / name).read_text()) for name in ("en.txt", "id.txt", "fr.txt")]
    with caplog.at_level(logging.DEBUG, logger="PIITextAnonymizationDataGenerator"):
        out = generator.generate(letters)
    assert "Detected language fr is not supported." in caplog.messages
    assert caplog.messages[0] == "Starting PII text anonymization data generator: 3 element(s), concurrency=100."
    assert caplog.messages[-1] == "Completed PII text anonymization data generator: 3 element(s)."
    for line in caplog.messages:
        assert "@" not in line
    for result in out:
        for value in result["metadata"]["pii_mapping"].values():
            assert value not in result["text"]
    assert generator._detect_language(letters[1]["text"]) == "id"
    assert generator._detect_language("12 34") == "id"  # cannot tell: the default


def test_disabled_returns_the_same_list(caplog):
    given = [element(SAMPLE)]
    with caplog.at_level(logging.INFO, logger="PIITextAnonymizationDataGenerator"):
        assert PIITextAnonymizationDataGenerator().generate(given, pii_enabled=False) is given
    assert caplog.messages == ["PII text anonymization data generator is disabled."]


@pytest.mark.parametrize("limit, expected", [(0, 100), (-5, 100), (3, 3), (10**30, 10**30), (2**64, 2**64),
                                             (2**63 - 1, 2**63 - 1), (-10**30, 100)])
def test_limit(limit, expected, caplog):
    generator = PIITextAnonymizationDataGenerator(element_processing_limit=limit)
    # A bound beyond 64 bits is no bound, but it reads back and is logged as given.
    assert generator.element_processing_limit == expected
    with caplog.at_level(logging.INFO, logger="PIITextAnonymizationDataGenerator"):
        result = generator.generate([element(SAMPLE)])
    assert result == PIITextAnonymizationDataGenerator().generate([element(SAMPLE)])
    assert caplog.messages[0] == f"Starting PII text anonymization data generator: 1 element(s), concurrency={expected}."


class BlockingStepWatch(PIITextAnonymizationDataGenerator):
    """Counts the elements inside the blocking step, which runs on worker threads."""

    def __init__(self, **settings):
        super().__init__(**settings)
        self.changed = threading.Condition()
        self.running = self.peak = 0

    def _anonymize_single_element(self, index, element):
        with self.changed:
            self.running += 1
            self.peak = max(self.peak, self.running)
            self.changed.notify_all()
            # The first ones wait for company: without a bound, more than the limit would come.
            self.changed.wait_for(lambda: self.running > self.element_processing_limit, timeout=0.3)
        try:
            return super()._anonymize_single_element(index, element)
        finally:
            with self.changed:
                self.running -= 1


class CoroutineStepWatch(PIITextAnonymizationDataGenerator):
    """Counts the elements inside the coroutine step, which runs on the event loop."""

    def __init__(self, **settings):
        super().__init__(**settings)
        self.running = self.peak = 0

    async def _anonymize_element(self, index, element):
        self.running += 1
        self.peak = max(self.peak, self.running)
        for _ in range(5):  # let every other waiting element start, if the bound lets it
            await asyncio.sleep(0)
        try:
            return await super()._anonymize_element(index, element)
        finally:
            self.running -= 1


@pytest.mark.parametrize("watch", [BlockingStepWatch, CoroutineStepWatch])
@pytest.mark.parametrize("limit", [1, 3])
def test_limit_bounds_the_elements_in_flight(watch, limit):
    given = [element(f"write to p{i}@example.com") for i in range(10)]
    generator = watch(element_processing_limit=limit)
    out = generator.generate(given)
    assert generator.peak == limit
    assert [o["metadata"]["entities"] for o in out] == [[f"p{i}@example.com"] for i in range(10)]


def test_settings_and_bad_input():
    generator = PIITextAnonymizationDataGenerator(pii_entities=["EMAIL_ADDRESS"], supported_languages=[])
    assert generator.supported_languages == [] and generator.default_language == "id"
    assert generator.generate([element(SAMPLE)])[0]["metadata"]["entities"] == ["ana@example.com"]
    assert PIITextAnonymizationDataGenerator().supported_languages == ["en", "id"]
    with pytest.raises(TypeError):
        PIITextAnonymizationDataGenerator(element_processing_limit=None)
    with pytest.raises(KeyError):
        PIITextAnonymizationDataGenerator().generate([{"metadata": element("x")["metadata"]}])
    with pytest.raises(ValueError, match="PERSON"):
        PIITextAnonymizationDataGenerator(pii_entities=["PERSON"]).generate([element("x")])


def test_same_result_inside_a_running_loop_and_in_order():
    given = [element(f"write to p{i}@example.com") for i in range(50)]

    async def main():
        return PIITextAnonymizationDataGenerator(element_processing_limit=4).generate(given)

    out = asyncio.run(main())
    assert out == PIITextAnonymizationDataGenerator().generate(given)
    assert [o["metadata"]["entities"] for o in out] == [[f"p{i}@example.com"] for i in range(50)]


def test_privacy_layer():
    analyzer = TextAnalyzer()
    found = analyzer.analyze(text=SAMPLE, language="en")
    assert [(f["entity_type"], SAMPLE[f["start"]:f["end"]]) for f in found] == [
        ("EMAIL_ADDRESS", "ana@example.com"), ("EMAIL_ADDRESS", "ana@example.com"),
        ("PHONE_NUMBER", "+62 812 3456 7890")]
    anonymizer = TextAnonymizer(text_analyzer=analyzer)
    assert anonymizer.anonymize(text=SAMPLE, language="en") == (
        "Mail <EMAIL_ADDRESS_1> or <EMAIL_ADDRESS_1>, call <PHONE_NUMBER_1>")
    assert anonymizer.deanonymizer_mapping == {"EMAIL_ADDRESS": {"<EMAIL_ADDRESS_1>": "ana@example.com"},
                                               "PHONE_NUMBER": {"<PHONE_NUMBER_1>": "+62 812 3456 7890"}}
    with pytest.raises(TypeError):
        TextAnonymizer(text_analyzer=object())
    assert detect_language((FIXTURES / "fr.txt").read_text()) == "fr"
    with pytest.raises(ValueError):
        detect_language("")


def test_reached_through_the_package_on_first_use():
    script = (
        "import sys\n"
        "import sorvane.data_generator as dg\n"
        "assert 'sorvane._native_pii' not in sys.modules\n"
        "cls = dg.PIITextAnonymizationDataGenerator\n"
        "assert 'sorvane._native_pii' in sys.modules\n"
        "print(cls.__module__)\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "sorvane.data_generator.pii_data_generator.pii_text_anonymization_data_generator"


def detection_while_held(lock, generator, text):
    """Detects the language of `text` on a worker thread while this thread holds `lock`: the
    detection must wait for the lock. Returns what it found once the lock is given back."""
    found = []
    with lock:
        worker = threading.Thread(target=lambda: found.append(generator._detect_language(text)))
        worker.start()
        worker.join(0.5)
        # A caller holding the lock keeps detection waiting.
        assert worker.is_alive() and found == []
    worker.join()
    return found


def test_detection_runs_under_the_module_lock_and_gives_it_back():
    from sorvane.data_generator.pii_data_generator import pii_text_anonymization_data_generator as module

    lock = module._LANGDETECT_LOCK
    assert type(lock) is type(threading.Lock())
    generator = PIITextAnonymizationDataGenerator()
    english = (FIXTURES / "en.txt").read_text()
    assert detection_while_held(lock, generator, english) == ["en"] and not lock.locked()
    # Given back also when the language cannot be told, and taken by a whole run.
    assert generator._detect_language("12 34") == "id" and not lock.locked()
    assert generator.generate([element(english)])[0]["text"] != english and not lock.locked()


def test_a_lock_put_in_place_of_the_module_lock_is_the_one_detection_takes(monkeypatch):
    from sorvane.data_generator.pii_data_generator import pii_text_anonymization_data_generator as module

    original = module._LANGDETECT_LOCK
    replacement = threading.Lock()
    monkeypatch.setattr(module, "_LANGDETECT_LOCK", replacement)
    generator = PIITextAnonymizationDataGenerator()
    english = (FIXTURES / "en.txt").read_text()
    assert detection_while_held(replacement, generator, english) == ["en"]
    assert not replacement.locked() and not original.locked()
    # The lock the caller put there is taken while the old one is held elsewhere.
    with original:
        assert generator._detect_language(english) == "en"
