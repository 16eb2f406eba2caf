"""Replaced steps answering values their callers cannot use, run in a child process so that an
answer that crashes the process fails a test instead of killing pytest.

`main` (the child) takes one class name and one step name, builds the subclasses that replace
that step with each hostile answer of the step's kind, runs the step's public operation (the one
test_step_replacements.py reaches it by) and prints one JSON line per answer: "start" before the
call, then what came out (a result, or the error's kind, words and whether it pickles). A child
that dies leaves the "start" of the answer that killed it as its last line.
"""

import asyncio
import contextlib
import json
import math
import os
import pathlib
import pickle
import sys
import tempfile
import threading
from http.server import ThreadingHTTPServer

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import pytest  # noqa: E402  (MonkeyPatch, for the operations that point a service at a stand-in)

import test_step_replacements as steps  # noqa: E402
from test_loader_pdf_services import FakeServices, _handler  # noqa: E402

# The kind of answer each step gives its caller, by class; every step a class declares is here.
STEP_KINDS = {
    "BaseLoader": {"load": "list"},
    "PipelineLoader": {"_get_loader_identifier": "text", "_get_stable_value_identifier": "text",
                       "_get_object_stable_attributes": "text", "_get_pipeline_loader_cache_key_prefix": "text"},
    "JSONElementsLoader": {"_update_elements_file_id": "list"},
    "VantiroJSONLoader": {"_resolve_columns": "list", "_normalize_value": "text"},
    "TXTLoader": {"is_text_file": "bool"},
    "PandasLoader": {"_detect_separator": "text"},
    "OpenpyxlLoader": {"_extract_table_element": "object", "_get_cell_value": "text",
                       "_get_parent_of_merged_cell": "text"},
    "PDFMinerLoader": {"_extract_text_element": "object", "_extract_sorted_char_styles": "list"},
    "PDFMinerWordLoader": {"_extract_text_elements": "list"},
    "PDFPlumberLoader": {"_reject_2d_rects": "bool", "_filter_table": "tuple", "_create_table_element": "object",
                         "_extract_tables_from_page": "list"},
    "TabulaLoader": {"_dict_to_table": "list", "_extract_table_elements": "list"},
    "TextInjectPDFPlumberLoader": {"_get_paragraph_font_size": "number", "_filter_outlier_elements": "list",
                                   "_get_coordinates_from_bbox": "list", "_is_element_inside_box": "bool",
                                   "_inject_text_to_table": "tuple", "_create_table_element": "object"},
    "PyMuPDFLoader": {"_extract_elements_from_page": "list", "_extract_text_element": "tuple",
                      "_update_font_size_frequency": "dict"},
    "PyMuPDFSpanLoader": {"_extract_elememts_from_page": "list", "_extract_text_elements_per_span": "tuple"},
    "PDFPageLoader": {"_combine_page_and_component_elements": "list", "_deduplicate_media": "list"},
    "AdobePDFExtractLoader": {"_extract_pdf_with_adobe_pdf_extract": "bytes", "_result_stream_to_dict": "dict"},
    "AzureAIDocumentIntelligenceLoader": {
        "_extract_paragraphs": "list", "_extract_tables": "list", "_extract_figures": "list",
        "_merge_figures_with_textual_elements": "list", "_is_figure_before_textual_element": "bool",
        "_polygon_to_coordinates": "list", "_polygon_to_rect": "tuple"},
    "UmbrixVisionOCRLoader": {"_umbrix_vision_ocr_request": "dict"},
    "DOCX2PythonLoader": {"_extract_table_element": "object", "_extract_text_elements": "list",
                          "_add_header_footer_info": "list", "_process_and_embed_media_references": "list",
                          "_append_endnote_footnote_information": "list", "_convert_hyperlink_to_markdown": "list"},
    "PythonDOCXLoader": {"_extract_element_per_section": "list", "_extract_text_element": "object",
                         "_extract_table_element": "object"},
    "PythonDOCXTableLoader": {"_filter_table_elements": "list", "_find_matching_merged_table": "list",
                              "_get_table_content_count": "dict", "_is_table_match": "bool"},
    "PythonPPTXLoader": {"_convert_hyperlink_to_markdown": "text", "_build_raw_chart_table": "list",
                         "_extract_shape_elements": "list", "_extract_text_element": "object",
                         "_extract_image_element": "list", "_normalize_table": "list",
                         "_extract_table_element": "object", "_extract_chart_element": "object"},
    "RemovedComponents": {"get_partial_class": "list", "get_full_class": "list", "get_html_tags": "list"},
    "GoogleDocsJSONLoader": {
        "_extract_tab_elements": "list", "_extract_document_tab_elements": "list",
        "_extract_section_elements": "list", "_extract_paragraph_elements": "list",
        "_extract_table_element": "object", "_build_table_grid": "list", "_fill_row_into_grid": "none",
        "_extract_cell_text": "text", "_build_paragraph_text": "tuple", "_process_paragraph_element": "tuple",
        "_process_simple_element": "tuple", "_format_person_element": "text", "_format_rich_link_element": "tuple",
        "_format_text_run": "tuple", "_resolve_inline_object": "tuple", "_resolve_positioned_image": "tuple",
        "_resolve_embedded_object": "tuple", "_build_image_element_text": "text",
        "_download_image_as_base64": "text", "_resolve_footnote_text": "text", "_apply_bullet_prefix": "text",
        "_find_header_row_index": "index"},
    "BaseParser": {"parse": "list"},
    "DOCXParser": {"_remove_empty_elements": "list"},
    "GoogleDocsJSONParser": {"_map_named_style_to_structure": "text", "_remove_empty_elements": "list"},
    "PDFParser": {"_define_structure_based_on_metadatas": "list", "_define_structure_based_on_metadata_role": "list",
                  "_set_null_style_elements_as_paragraph": "list", "_get_font_style_frequency": "dict",
                  "_define_font_style_structure_category": "dict", "_get_y_coordinate_page_frequency": "dict",
                  "_define_element_structure_for_header_footer": "list", "_get_frequency_with_tolerance": "dict",
                  "_define_element_structure_for_footnote": "list", "_is_element_footnote_candidate": "bool",
                  "_is_element_footnote": "bool"},
    "PPTXParser": {"_remove_empty_elements": "list"},
    "XLSXParser": {"_remove_empty_outer_cells": "list"},
    # The steps and their order as the caption parser's own description names them.
    "TableCaptionParser": {
        "_is_table_with_upper_caption": "bool", "_can_include_previous_element": "bool",
        "_set_element_table_upper_caption": "object", "_extract_upper_table_caption": "list",
        "_is_table_with_lower_caption": "bool", "_can_include_next_element": "bool",
        "_set_element_table_lower_caption": "object", "_extract_lower_table_caption": "list"},
    "ImageMIMENormalizationParser": {"_normalize_image": "text", "_decode_base64": "bytes",
                                     "_safely_convert_image_with_pil": "bytes",
                                     "_safely_convert_emf_image_to_png_with_inkscape": "bytes"},
    "ImagePlainSmallFilterParser": {"_should_keep_image_element": "bool", "_calculate_image_dimensions": "tuple",
                                    "_has_meaningful_content": "bool"},
    "HTMLJsonProcessor": {
        "add_title_element": "none", "extract_data": "none", "handle_table_data": "none",
        "handle_media_data": "none", "handle_string_content": "none", "handle_other_cases": "none",
        "handle_current_tag": "tuple", "handle_content": "none", "add_result": "none", "add_link": "dict",
        "add_index": "dict", "handle_media": "dict", "handle_table": "list", "print_row": "text",
        "print_table_separator": "text"},
    "BaseAudioToText": {"convert": "list"},
    "BaseVideoToCaption": {"convert": "object"},
    "AudioLoader": {"_transcribe_audio": "list", "_convert_audio_transcripts_to_elements": "list"},
    "ImageLoader": {"_load_single_page_image": "list", "is_image_file": "bool", "_load_multipage_image": "list"},
    "VideoTranscriptLoader": {"_transcribe_audio": "list", "_convert_audio_transcripts_to_elements": "list"},
    "VideoCaptionLoader": {
        "_convert_video_caption_metadata_to_elements": "list", "_create_segment_level_elements": "list",
        "_extract_all_video_media": "list", "_process_frame_results": "list",
        "_create_element_from_segment": "object", "_create_single_video_element": "object"},
    "BaseChunker": {"chunk": "list"},
    "TableChunker": {"_convert_table_to_expected_format": "object", "_to_yaml_text": "text", "_split_table": "list",
                     "_update_upper_lower_caption": "tuple", "_add_chunks_relation_metadata": "list"},
    "StructuredElementChunker": {"_filter_elements": "list", "_original_chunk": "list", "_smart_bypass": "list",
                                 "_add_hierarchical_element_metadata": "list",
                                 "_add_chunks_relation_metadata": "list", "_validate_chunk_enricher": "none",
                                 "_chunk_texts": "list", "_chunk_table": "list", "_single_chunk_emit_non_text": "list",
                                 "_heading_chunk_emit_non_text": "list", "_single_text_chunk": "object",
                                 "_split_by_heading": "list", "_combine_elements_text_with_marking": "text",
                                 "_find_chunk_indices": "tuple", "_generate_parent_structure_metadata": "dict",
                                 "_add_parent_structure_info_to_chunk_text": "text", "_add_element_metadata": "object"},
    "BaseDownloader": {"download": "list"},
    "RetryableDownloader": {"_should_retry": "bool", "_resolve_retry_config": "object"},
    "VantiroDownloader": {"_fetch_data": "dict", "_should_retry": "bool"},
    "LumeqDownloader": {"_fields_to_json_schema": "dict", "_fetch_data": "dict", "_fetch_data_async": "dict",
                        "_should_retry": "bool"},
    "DirectFileURLDownloader": {"_execute_download": "path", "_get_file_extension_from_response": "text",
                                "_detect_and_update_file_extension": "path", "_should_retry": "bool"},
    "GoogleDriveDownloader": {"_extract_file_id_from_source": "text", "_cleanup_files_on_error": "none"},
    "PlaywrightDownloader": {"_validate_source_url": "none", "_setup_playwright": "object",
                             "_navigate_and_get_content_with_retry": "text", "_is_non_retryable_playwright_error": "bool",
                             "_navigate_and_get_content": "text", "_save_content_to_json": "text",
                             "_convert_to_dict": "dict", "_cleanup_file_on_error": "none",
                             "_cleanup_playwright_resources": "none"},
    "RequestsDownloader": {"_convert_to_json": "dict", "_create_session_with_retry": "object",
                           "_cleanup_file_on_error": "none"},
    "HTMLFirecrawlDownloader": {"_clean_firecrawl_response": "dict", "_set_content_from_formats": "dict"},
    "BaseEMInvoker": {"invoke": "list"},
    "DownloaderRouter": {"_is_youtube_url": "bool", "_is_google_drive_url": "bool", "_is_direct_file_url": "bool"},
    "LoaderRouter": {"_is_youtube_url": "bool", "_determine_loader_type": "text", "_is_google_docs_json": "bool",
                     "_is_json_elements": "bool", "is_html_from_json": "bool"},
    "BaseImageToCaption": {"convert": "object"},
    "BaseDataGenerator": {"generate": "list"},
    "ChunkRelationMetadataDataGenerator": {"_assign_metadata": "list"},
    "LLMTextRewriteDataGenerator": {"_rewrite_all_elements": "list", "_rewrite_element": "object",
                                    "_create_processor_key": "text", "_ensure_lm_request_processor_initialized": "none",
                                    "_build_media_image_context": "list"},
    "MultiModelImageCaptionDataGenerator": {"_create_generator_key": "text",
                                            "_ensure_image_caption_generator_initialized": "none"},
    "CharacterCountValidator": {"_count_characters": "tuple"},
    "VectorDBIndexer": {"_validate_index_params": "none", "_convert_element_to_chunk": "object",
                        "_convert_elements_to_chunks": "list", "_convert_chunks_to_elements": "list",
                        "_split_into_batches": "list", "_process_batches": "none", "_vector_delete_by_filter": "dict"},
    "GraphitiGraphRAGIndexer": {"_create_chunks": "list"},
    "LlamaIndexGraphRAGIndexer": {"_create_text_nodes": "list"},
    "MediaDurationValidator": {"_get_duration_seconds": "number"},
    "ImageCaptionDataGenerator": {"_get_page_data": "tuple", "_create_image_caption_metadata": "dict",
                                  "_format_caption_text": "text", "_process_all_images": "list",
                                  "_process_image_element": "object", "_create_captioned_element": "object"},
    "PIITextAnonymizationDataGenerator": {"_detect_language": "text", "_anonymize_single_element": "object",
                                          "_anonymize_elements": "list", "_anonymize_element": "object"},
}


class Opaque:
    """A value of no type any step gives."""

    def __repr__(self):
        return "Opaque()"


# Answers no step of any kind can use as it is: nothing, numbers out of every range, other types.
ANY_KIND = [None, -1, 2**70, -(2**70), 1.5, math.nan, "x", b"x", [], [None], [[]], {}, (), Opaque()]

# Answers of the step's own type that are out of range for it.
BY_KIND = {
    "bool": [True, False],
    "index": [0, 1, 10**9, 2**31, 2**63, 2**64, -(2**63) - 1, 2.0, True, math.inf],
    "number": [0, 0.0, -0.0, -1.5, math.inf, -math.inf, 1e308, 2**1100],
    "text": ["", "\x00", "\udc80", "x" * 100_000],
    "bytes": [b"", b"\x00" * 7, bytearray(b"\x89PNG\r\n"), memoryview(b"x")],
    "path": ["", "\x00", "missing/dir/file.pdf", "."],
    "list": [],
    "tuple": [],
    "dict": [],
    "object": [],
    "none": [],
}


def shapes_of(valid):
    """Answers shaped like the valid answer `valid` but of the wrong size or with holes in them."""
    if isinstance(valid, list):
        out = [valid[:-1], valid + valid, [None] * len(valid), [2**70] * max(1, len(valid))]
        if valid and all(isinstance(row, list) for row in valid):  # a table: ragged rows
            out += [[row[:-1] for row in valid], [row + row for row in valid], [valid[0]] + [[]] * (len(valid) - 1)]
        return out
    if isinstance(valid, tuple):
        return [valid[:-1], valid + (None,), (None,) * len(valid), (2**70,) * len(valid), (-1,) * len(valid)]
    if isinstance(valid, dict):
        return [{key: None for key in valid}, {key: 2**70 for key in valid}, {key: -1 for key in valid},
                {None: value for value in valid.values()}]
    return []


def emptied(args):
    """Empties every list and dictionary among the step's arguments, as a step that changes its
    arguments in place may."""
    for arg in args:
        if isinstance(arg, (list, dict)):
            arg.clear()


def label_of(value):
    """A short name of an answer, the same in every process."""
    if isinstance(value, memoryview):
        return f"memoryview({bytes(value)!r})"
    return repr(value)[:60]


def answers(kind):
    """(label, how the answer is made from the valid answer and the step's arguments) for `kind`."""
    out = [(label_of(value), lambda valid, args, value=value: value) for value in ANY_KIND + BY_KIND[kind]]
    for position in range(8):  # shapes_of gives at most eight
        out.append((f"shape {position}",
                    lambda valid, args, position=position: shapes_of(valid)[position]
                    if position < len(shapes_of(valid)) else valid))
    out.append(("arguments emptied", lambda valid, args: (emptied(args), valid)[1]))
    return out


def replacing(make, answer):
    """A replacement that computes the valid answer and gives the hostile one in its place, awaited
    where the step's answer is (a coroutine step)."""
    def replaced(self, *args, **kwargs):
        valid = answer(*args, **kwargs) if callable(answer) else answer
        if asyncio.iscoroutine(valid):
            async def hostile():
                return make(await valid, args)
            return hostile()
        return make(valid, args)
    return replaced


def described(error):
    """The error's kind and words, and whether it pickles back to the same."""
    try:
        back = pickle.loads(pickle.dumps(error))
        pickles = type(back) is type(error) and str(back) == str(error)
    except Exception:  # noqa: BLE001 - an error that does not pickle is what is reported
        pickles = False
    return {"error": type(error).__name__, "module": type(error).__module__, "message": str(error)[:400],
            "pickles": pickles}


@contextlib.contextmanager
def context():
    """What the operations of test_step_replacements.py reach: its loopback service, the PDF
    services' stand-in and a folder of their own."""
    with contextlib.ExitStack() as stack:
        patch = pytest.MonkeyPatch()
        stack.callback(patch.undo)
        httpd = ThreadingHTTPServer(("127.0.0.1", 0), steps._Service)
        httpd.requests, httpd.gets, httpd.drive_ids, httpd.calls = [], {}, [], 0
        state = FakeServices()
        services = ThreadingHTTPServer(("127.0.0.1", 0), _handler(state))
        for server in (httpd, services):
            threading.Thread(target=server.serve_forever, daemon=True).start()
            stack.callback(server.server_close)
            stack.callback(server.shutdown)
        state.base = "http://127.0.0.1:%d" % services.server_address[1]
        patch.setenv("SORVANE_ADOBE_PDF_SERVICES_BASE_URL", state.base)
        patch.setenv("SORVANE_UMBRIX_VISION_BASE_URL", state.base)
        tmp_path = pathlib.Path(stack.enter_context(tempfile.TemporaryDirectory()))
        base = f"http://127.0.0.1:{httpd.server_address[1]}"
        yield {"base": base, "url": base + "/file", "requests": httpd.requests, "service": httpd,
               "tmp_path": tmp_path, "services": state, "monkeypatch": patch}


def case_of(class_name, step):
    """The first case of test_step_replacements.py that replaces `step` of `class_name`."""
    for case in steps.CASES:
        base, name, answer, operation, _ = case.values
        if base.__name__ == class_name and name == step:
            return base, answer, operation
    raise LookupError(f"no case replaces {class_name}.{step}")


def main(class_name, step):
    base, answer, operation = case_of(class_name, step)
    with context() as ctx:
        for label, make in answers(STEP_KINDS[class_name][step]):
            print(json.dumps({"start": label}), flush=True)
            obj = steps.build(steps.subclass(base, step, replacing(make, answer)), ctx)
            try:
                operation(obj, ctx)
                outcome = {"result": True}
            except Exception as error:  # noqa: BLE001 - every error is reported and judged by the test
                outcome = described(error)
            print(json.dumps({"answer": label, **outcome}), flush=True)
    print(json.dumps({"done": True}), flush=True)
    sys.stdout.flush()
    os._exit(0)  # the services' threads need no orderly end


if __name__ == "__main__":
    main(*sys.argv[1:3])
