"""Python overrides of the steps that the data generators' `generate` runs."""

from sorvane.data_generator.chunk_relation_metadata_data_generator import ChunkRelationMetadataDataGenerator

BASE = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2024-05-01 10:00:00"}


def element(text, **metadata):
    return {"text": text, "structure": "paragraph", "metadata": {**BASE, **metadata}}


def test_generate_runs_the_python_assign_step_and_returns_what_it_leaves():
    calls = []

    class Reversed(ChunkRelationMetadataDataGenerator):
        def _assign_metadata(self, elements, file_id):
            calls.append(([item.text for item in elements], file_id))
            assigned = super()._assign_metadata(elements, file_id)
            for item in assigned:
                item.metadata.order = -item.metadata.order
            return assigned[::-1]

    result = Reversed().generate([element("a"), element("b")], file_id="doc-7")
    assert calls == [(["a", "b"], "doc-7")]
    assert [item["text"] for item in result] == ["b", "a"]
    assert [item["metadata"]["order"] for item in result] == [-2.0, -1.0]
    assert result[1]["metadata"]["chunk_id"] == "doc-7-ChunkRelationMetadataDataGenerator-1"


def test_the_python_step_gets_the_generated_file_id_and_the_plain_class_is_unchanged():
    seen = []

    class Spy(ChunkRelationMetadataDataGenerator):
        def _assign_metadata(self, elements, file_id):
            seen.append(file_id)
            return super()._assign_metadata(elements, file_id)

    result = Spy().generate([element("a")])
    assert len(seen) == 1 and len(seen[0]) == 32 and result[0]["metadata"]["file_id"] == seen[0]
    plain = ChunkRelationMetadataDataGenerator().generate([element("a")], file_id="f")
    assert Spy().generate([element("a")], file_id="f") == plain


# ---- image captions ----------------------------------------------------------------------------

def caption_input():
    import hashlib

    content = "aW1hZ2U="
    media = {"media_type": "image", "media_content": content, "media_content_type": "base64",
             "media_id": "image_" + hashlib.sha256(content.encode()).hexdigest()[:16]}
    page_media = dict(media, media_content="cGFnZQ==")
    return [
        {"text": "Page one\n\nall the text of the page", "structure": "page",
         "metadata": {**BASE, "page_number": 1, "media": [page_media]}},
        {"text": "[img]", "structure": "image", "metadata": {**BASE, "page_number": 1, "media": [media]}},
    ]


def caption_converter():
    from sorvane.platform.multimodal import BaseImageToCaption, TextResult

    class Fixed(BaseImageToCaption):
        def __init__(self):
            super().__init__()
            self.calls = []

        async def convert(self, image_source, **kwargs):
            self.calls.append(kwargs)
            return TextResult(result="A cat\non a mat", metadata={})

    return Fixed()


def test_image_caption_generate_runs_the_python_steps():
    from sorvane.data_generator import ImageCaptionDataGenerator

    seen = {}

    class Custom(ImageCaptionDataGenerator):
        def _get_page_data(self, non_image_elements_with_idx):
            seen["pages"] = [(i, e.structure) for i, e in non_image_elements_with_idx]
            text, images = super()._get_page_data(non_image_elements_with_idx)
            return {page: value.upper() for page, value in text.items()}, images

        def _create_image_caption_metadata(self, element, page_text_mapping, full_page_image_mapping,
                                           use_image_text_as_context=False):
            seen["page_text"] = dict(page_text_mapping)
            options = super()._create_image_caption_metadata(element, page_text_mapping, full_page_image_mapping,
                                                             use_image_text_as_context)
            options["domain_knowledge"] = "cats"
            return options

        def _format_caption_text(self, caption_text, element):
            return "CAPTION: " + caption_text.replace("\n", " / ") + " of " + element.metadata.media[0]["media_id"]

    converter = caption_converter()
    elements = caption_input()
    result = Custom(converter).generate(elements, use_image_text_as_context=True)
    assert seen["pages"] == [(0, "page")]
    assert seen["page_text"] == {1: "ALL THE TEXT OF THE PAGE"}
    assert converter.calls[0]["domain_knowledge"] == "cats"
    media_id = elements[1]["metadata"]["media"][0]["media_id"]
    assert result[1]["text"] == f"CAPTION: A cat / on a mat of {media_id}"
    # A format function given to the call still takes precedence over the class's step.
    result = Custom(caption_converter()).generate(caption_input(), image_format_func=lambda text, element: "given")
    assert result[1]["text"] == "given"


# ---- personal-data anonymisation -----------------------------------------------------------------

PII_SAMPLE = "Mail ana@example.com or call +62 812 3456 7890"


def test_anonymize_single_element_changes_the_given_record():
    from sorvane.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator
    from sorvane.model.element import Element

    record = Element.from_dict(element(PII_SAMPLE))
    result = PIITextAnonymizationDataGenerator()._anonymize_single_element(0, record)
    assert result is record
    assert "ana@example.com" not in record.text and "3456" not in record.text
    assert record.metadata.entities == ["ana@example.com", "+62 812 3456 7890"]
    assert sorted(record.metadata.pii_mapping.values()) == ["+62 812 3456 7890", "ana@example.com"]


def test_generate_runs_the_python_language_and_element_steps():
    from sorvane.data_generator.pii_data_generator import PIITextAnonymizationDataGenerator

    languages = []

    class Custom(PIITextAnonymizationDataGenerator):
        def _detect_language(self, text):
            languages.append(text)
            return "en"

        def _anonymize_single_element(self, index, element):
            element = super()._anonymize_single_element(index, element)
            element.metadata.position = index
            return element

    result = Custom().generate([element(PII_SAMPLE), element("nothing personal")])
    assert sorted(languages) == sorted([PII_SAMPLE, "nothing personal"])
    assert [item["metadata"]["position"] for item in result] == [0, 1]
    assert "ana@example.com" not in result[0]["text"] and result[1]["text"] == "nothing personal"
