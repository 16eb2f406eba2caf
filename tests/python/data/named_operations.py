"""The named operations of the library's classes: the methods a public operation of the class
calls and whose answer it uses.

One row per operation. `kind` says how the public operation reaches it:

- "instance": through the object, so a Python subclass's replacement is the one called;
- "by_class": through the class itself, so the class's own operation runs whatever a subclass
  defines.

`called_from` lists the public operations of the class that call the operation, each with the
road it takes there ("" when every call takes it). `wrong_answer` is an answer a
replacement may give that the public operation must refuse, naming the step; None stands for an
object of no kind any step takes.
"""

from dataclasses import dataclass


@dataclass(frozen=True)
class NamedOperation:
    cls: str
    name: str
    called_from: tuple
    kind: str = "instance"
    wrong_answer: object = None

    @property
    def class_name(self):
        return self.cls.rsplit(".", 1)[1]

    @property
    def module(self):
        return self.cls.rsplit(".", 1)[0]

    @property
    def key(self):
        return f"{self.class_name}.{self.name}"


def rows(cls, called_from, *names, kind="instance"):
    """Rows of the operations `names` of `cls`, all reached from the same public operations."""
    if isinstance(called_from, str):
        called_from = ((called_from, ""),)
    return [NamedOperation(cls, name, tuple(called_from), kind) for name in names]


LOAD = "load"
PARSE = "parse"
CHUNK = "chunk"
GENERATE = "generate"
DOWNLOAD = "download"
ROUTE = "route"
VALIDATE = "validate"
CONSTRUCT = "__init__"

NAMED_OPERATIONS = [
    # Loader framework, text, tabular and JSON loaders
    *rows("sorvane.loader.pipeline_loader.PipelineLoader", ((LOAD, "with a result cache"),),
          "_get_pipeline_loader_cache_key_prefix", "_get_loader_identifier", "_get_stable_value_identifier",
          "_get_object_stable_attributes"),
    *rows("sorvane.loader.csv.pandas_loader.PandasLoader", LOAD, "_detect_separator"),
    *rows("sorvane.loader.txt.txt_loader.TXTLoader", LOAD, "is_text_file"),
    *rows("sorvane.loader.xlsx.openpyxl_loader.OpenpyxlLoader", LOAD, "_extract_table_element", "_get_cell_value"),
    *rows("sorvane.loader.xlsx.openpyxl_loader.OpenpyxlLoader", ((LOAD, "a sheet with a merged area"),),
          "_get_parent_of_merged_cell"),
    *rows("sorvane.loader.json.json_elements_loader.JSONElementsLoader", ((LOAD, "with the file_id option"),),
          "_update_elements_file_id"),
    *rows("sorvane.loader.json.vantiro_json_loader.VantiroJSONLoader", LOAD, "_resolve_columns", "_normalize_value"),

    # PDF loaders on PDFMiner, pdfplumber and Tabula
    *rows("sorvane.loader.pdf.pdf_miner_loader.PDFMinerLoader", LOAD,
          "_extract_text_element", "_extract_sorted_char_styles"),
    *rows("sorvane.loader.pdf.pdf_plumber_loader.PDFPlumberLoader", LOAD,
          "_reject_2d_rects", "_extract_tables_from_page", "_filter_table", "_create_table_element"),
    *rows("sorvane.loader.pdf.pdf_miner_word_loader.PDFMinerWordLoader", LOAD, "_extract_text_elements"),
    *rows("sorvane.loader.pdf.tabula_loader.TabulaLoader", LOAD, "_extract_table_elements", "_dict_to_table"),
    *rows("sorvane.loader.pdf.text_inject_pdf_plumber_loader.TextInjectPDFPlumberLoader", LOAD,
          "_get_paragraph_font_size", "_filter_outlier_elements", "_get_coordinates_from_bbox",
          "_is_element_inside_box", "_inject_text_to_table", "_create_table_element"),

    # Document-structure parsers
    *rows("sorvane.parser.document.pdf_parser.PDFParser", PARSE,
          "_define_structure_based_on_metadatas", "_define_structure_based_on_metadata_role",
          "_set_null_style_elements_as_paragraph", "_get_y_coordinate_page_frequency",
          "_get_font_style_frequency", "_define_element_structure_for_header_footer",
          "_get_frequency_with_tolerance", "_define_element_structure_for_footnote",
          "_is_element_footnote_candidate", "_is_element_footnote", "_define_font_style_structure_category"),
    *rows("sorvane.parser.document.docx_parser.DOCXParser", PARSE, "_remove_empty_elements"),
    *rows("sorvane.parser.document.google_docs_json_parser.GoogleDocsJSONParser", PARSE,
          "_map_named_style_to_structure", "_remove_empty_elements"),
    *rows("sorvane.parser.document.xlsx_parser.XLSXParser", PARSE, "_remove_empty_outer_cells"),
    *rows("sorvane.parser.document.pptx_parser.PPTXParser", PARSE, "_remove_empty_elements"),

    # Chunkers
    *rows("sorvane.chunker.structured_element.structured_element_chunker.StructuredElementChunker", CHUNK,
          "_filter_elements", "_validate_chunk_enricher", "_add_hierarchical_element_metadata",
          "_add_chunks_relation_metadata", "_generate_parent_structure_metadata",
          "_add_parent_structure_info_to_chunk_text", "_add_element_metadata"),
    *rows("sorvane.chunker.structured_element.structured_element_chunker.StructuredElementChunker",
          ((CHUNK, "recursive path"), (CHUNK, "small-document path, long section")),
          "_original_chunk", "_chunk_texts", "_combine_elements_text_with_marking", "_find_chunk_indices"),
    *rows("sorvane.chunker.structured_element.structured_element_chunker.StructuredElementChunker",
          ((CHUNK, "recursive path, a table"),), "_chunk_table"),
    *rows("sorvane.chunker.structured_element.structured_element_chunker.StructuredElementChunker",
          ((CHUNK, "small-document path"),), "_smart_bypass", "_single_chunk_emit_non_text", "_single_text_chunk"),
    *rows("sorvane.chunker.structured_element.structured_element_chunker.StructuredElementChunker",
          ((CHUNK, "small-document path, medium document with headings"),),
          "_heading_chunk_emit_non_text", "_split_by_heading"),
    *rows("sorvane.chunker.table.table_chunker.TableChunker", CHUNK,
          "_convert_table_to_expected_format", "_split_table", "_update_upper_lower_caption",
          "_add_chunks_relation_metadata"),
    *rows("sorvane.chunker.table.table_chunker.TableChunker", ((CHUNK, "YAML format"),), "_to_yaml_text"),

    # PDF loaders on PyMuPDF and page images
    *rows("sorvane.loader.pdf.pymupdf_loader.PyMuPDFLoader", LOAD,
          "_extract_elements_from_page", "_extract_text_element", "_update_font_size_frequency"),
    *rows("sorvane.loader.pdf.pymupdf_span_loader.PyMuPDFSpanLoader", LOAD,
          "_extract_elememts_from_page", "_extract_text_elements_per_span"),
    *rows("sorvane.loader.pdf.pdf_page_loader.PDFPageLoader", LOAD,
          "_combine_page_and_component_elements", "_deduplicate_media"),

    # Office document loaders
    *rows("sorvane.loader.docx.docx2python_loader.DOCX2PythonLoader", LOAD,
          "_extract_text_elements", "_extract_table_element", "_add_header_footer_info",
          "_process_and_embed_media_references", "_append_endnote_footnote_information",
          "_convert_hyperlink_to_markdown"),
    *rows("sorvane.loader.docx.python_docx_loader.PythonDOCXLoader", LOAD,
          "_extract_element_per_section", "_extract_text_element", "_extract_table_element"),
    *rows("sorvane.loader.docx.python_docx_table_loader.PythonDOCXTableLoader",
          ((LOAD, "with earlier loaded elements"),),
          "_filter_table_elements", "_find_matching_merged_table", "_get_table_content_count", "_is_table_match"),
    *rows("sorvane.loader.pptx.python_pptx_loader.PythonPPTXLoader", LOAD,
          "_extract_shape_elements", "_convert_hyperlink_to_markdown", "_extract_text_element",
          "_extract_image_element", "_normalize_table", "_extract_table_element", "_build_raw_chart_table",
          "_extract_chart_element"),

    # HTML loaders and their helpers
    *rows("sorvane.loader.html.flat.html_flat_loader.HTMLFlatLoader", LOAD, "extract_html_element",
          kind="by_class"),
    *rows("sorvane.loader.html.utils.removed_components.RemovedComponents", "is_removed_component",
          "get_html_tags", "get_partial_class", "get_full_class"),
    *rows("sorvane.loader.html.utils.removed_components.RemovedComponents",
          (("HTMLFlatLoader.load", ""), ("HTMLNestedLoader.load", "")),
          "is_removed_component", "check_list_in_substring", kind="by_class"),
    *rows("sorvane.loader.html.utils.table_utils.TableUtils", "convert_to_texts",
          "print_row", "print_table_separator", kind="by_class"),

    # HTML, image and table-caption parsers
    *rows("sorvane.parser.html.nested.html_json_processor.HTMLJsonProcessor", "process_item",
          "add_title_element", "extract_data", "handle_table_data", "handle_media_data", "handle_string_content",
          "handle_other_cases", "handle_current_tag", "handle_content", "add_result", "add_link", "add_index",
          "handle_media", "handle_table", "print_row", "print_table_separator"),
    *rows("sorvane.parser.image.image_mime_normalization_parser.ImageMIMENormalizationParser", PARSE,
          "_normalize_image", "_decode_base64", "_safely_convert_image_with_pil"),
    *rows("sorvane.parser.image.image_mime_normalization_parser.ImageMIMENormalizationParser",
          ((PARSE, "an EMF picture"),), "_safely_convert_emf_image_to_png_with_inkscape"),
    *rows("sorvane.parser.image.image_plain_small_filter_parser.ImagePlainSmallFilterParser", PARSE,
          "_should_keep_image_element", "_calculate_image_dimensions", "_has_meaningful_content"),
    *rows("sorvane.parser.table.table_caption_parser.TableCaptionParser", PARSE,
          "_extract_upper_table_caption", "_is_table_with_upper_caption", "_can_include_previous_element",
          "_set_element_table_upper_caption"),
    *rows("sorvane.parser.table.table_caption_parser.TableCaptionParser",
          ((PARSE, "with lower_element_is_caption"),),
          "_extract_lower_table_caption", "_is_table_with_lower_caption", "_can_include_next_element",
          "_set_element_table_lower_caption"),

    # Media loaders
    *rows("sorvane.loader.audio.audio_loader.AudioLoader", LOAD,
          "_transcribe_audio", "_convert_audio_transcripts_to_elements"),
    *rows("sorvane.loader.image.image_loader.ImageLoader", LOAD, "is_image_file", "_load_single_page_image"),
    *rows("sorvane.loader.image.image_loader.ImageLoader", ((LOAD, "a picture of several frames"),),
          "_load_multipage_image"),
    *rows("sorvane.loader.video.video_caption_loader.VideoCaptionLoader", LOAD,
          "_convert_video_caption_metadata_to_elements", "_extract_all_video_media", "_process_frame_results",
          "_create_single_video_element"),
    *rows("sorvane.loader.video.video_caption_loader.VideoCaptionLoader", ((LOAD, "segment level"),),
          "_create_segment_level_elements", "_create_element_from_segment"),
    *rows("sorvane.loader.video.video_transcript_loader.VideoTranscriptLoader", LOAD,
          "_transcribe_audio", "_convert_audio_transcripts_to_elements"),

    # Routers
    *rows("sorvane.tvr_router.downloader_router.DownloaderRouter", ROUTE,
          "_is_youtube_url", "_is_google_drive_url", "_is_direct_file_url"),
    *rows("sorvane.tvr_router.loader_router.LoaderRouter", ROUTE, "_is_youtube_url", "_determine_loader_type"),
    *rows("sorvane.tvr_router.loader_router.LoaderRouter", ((ROUTE, "a JSON file"),),
          "_is_json_elements", "_is_google_docs_json", "is_html_from_json"),

    # Downloaders
    *rows("sorvane.downloader.retryable_downloader.RetryableDownloader", ((CONSTRUCT, ""),),
          "_resolve_retry_config", "_build_retry_executor"),
    *rows("sorvane.downloader.retryable_downloader.RetryableDownloader", ((DOWNLOAD, "a retried failure"),),
          "_should_retry"),
    *rows("sorvane.downloader.direct_file_url_downloader.DirectFileURLDownloader", DOWNLOAD,
          "_execute_download", "_get_file_extension_from_response", "_detect_and_update_file_extension"),
    *rows("sorvane.downloader.direct_file_url_downloader.DirectFileURLDownloader",
          ((DOWNLOAD, "a retried failure"),), "_should_retry"),
    *rows("sorvane.downloader.direct_file_url_downloader.DirectFileURLDownloader",
          ((DOWNLOAD, "a failed download"),), "_cleanup_file_on_error"),
    *rows("sorvane.downloader.google_drive_downloader.GoogleDriveDownloader", DOWNLOAD,
          "_extract_file_id_from_source"),
    *rows("sorvane.downloader.google_drive_downloader.GoogleDriveDownloader", ((DOWNLOAD, "a failed download"),),
          "_cleanup_files_on_error"),
    *rows("sorvane.downloader.html.firecrawl_downloader.HTMLFirecrawlDownloader", DOWNLOAD,
          "_clean_firecrawl_response", "_set_content_from_formats"),
    *rows("sorvane.downloader.html.playwright_downloader.PlaywrightDownloader", DOWNLOAD,
          "_validate_source_url", "_setup_playwright", "_navigate_and_get_content_with_retry",
          "_navigate_and_get_content", "_save_content_to_json", "_convert_to_dict",
          "_cleanup_playwright_resources"),
    *rows("sorvane.downloader.html.playwright_downloader.PlaywrightDownloader",
          ((DOWNLOAD, "a failed navigation"),), "_is_non_retryable_playwright_error"),
    *rows("sorvane.downloader.html.playwright_downloader.PlaywrightDownloader",
          ((DOWNLOAD, "a failed save"),), "_cleanup_file_on_error"),
    *rows("sorvane.downloader.html.requests_downloader.RequestsDownloader", DOWNLOAD,
          "_convert_to_json", "_create_session_with_retry"),
    *rows("sorvane.downloader.html.requests_downloader.RequestsDownloader", ((DOWNLOAD, "a failed save"),),
          "_cleanup_file_on_error"),
    *rows("sorvane.downloader.vantiro_downloader.VantiroDownloader", DOWNLOAD, "_fetch_data"),
    *rows("sorvane.downloader.vantiro_downloader.VantiroDownloader", ((DOWNLOAD, "a retried failure"),),
          "_should_retry"),
    *rows("sorvane.downloader.vantiro_downloader.VantiroDownloader", ((DOWNLOAD, "a failed save"),),
          "_cleanup_file_on_error"),
    *rows("sorvane.downloader.lumeq_downloader.LumeqDownloader", DOWNLOAD, "_fetch_data", "_fetch_data_async"),
    *rows("sorvane.downloader.lumeq_downloader.LumeqDownloader", ((DOWNLOAD, "a schema given as field names"),),
          "_fields_to_json_schema"),
    *rows("sorvane.downloader.lumeq_downloader.LumeqDownloader", ((DOWNLOAD, "a retried failure"),),
          "_should_retry"),
    *rows("sorvane.downloader.lumeq_downloader.LumeqDownloader", ((DOWNLOAD, "a failed save"),),
          "_cleanup_file_on_error"),
    *rows("sorvane.downloader.html.html_downloader.HTMLDownloader", DOWNLOAD, "_save_web_content"),
    *rows("sorvane.downloader.html.html_downloader.HTMLDownloader",
          ((DOWNLOAD, ""), ("_save_web_content", "")), "_convert_to_json"),
    *rows("sorvane.downloader.html.scraper.web_scraper_executor.WebScraperExecutor", "get_url_content_pairs",
          "_is_connected_to_internet", "_create_crawl_process", "_crawler_results"),

    # Data generators
    *rows("sorvane.data_generator.chunk_relation_metadata_data_generator.ChunkRelationMetadataDataGenerator",
          GENERATE, "_assign_metadata"),
    *rows("sorvane.data_generator.image_data_generator.image_caption_data_generator.ImageCaptionDataGenerator",
          GENERATE, "_get_page_data", "_process_all_images", "_process_image_element",
          "_create_image_caption_metadata", "_create_captioned_element", "_format_caption_text"),
    *rows("sorvane.data_generator.image_data_generator.multi_model_image_caption_data_generator."
          "MultiModelImageCaptionDataGenerator", GENERATE,
          "_create_generator_key", "_ensure_image_caption_generator_initialized"),
    *rows("sorvane.data_generator.pii_data_generator.pii_text_anonymization_data_generator."
          "PIITextAnonymizationDataGenerator", GENERATE,
          "_anonymize_elements", "_anonymize_element", "_anonymize_single_element", "_detect_language"),
    *rows("sorvane.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator."
          "LLMTextRewriteDataGenerator", GENERATE,
          "_create_processor_key", "_ensure_lm_request_processor_initialized", "_rewrite_all_elements",
          "_rewrite_element", "_build_media_image_context"),

    # Indexers
    *rows("sorvane.indexer.graph.graphiti_graph_rag_indexer.GraphitiGraphRAGIndexer",
          (("index_file_chunks", ""), ("index_chunks", ""), ("index_chunk", "")), "_create_chunks"),
    *rows("sorvane.indexer.graph.llama_index_graph_rag_indexer.LlamaIndexGraphRAGIndexer",
          ((CONSTRUCT, "without extractors of the caller's"),), "_build_kg_extractors"),
    *rows("sorvane.indexer.graph.llama_index_graph_rag_indexer.LlamaIndexGraphRAGIndexer",
          (("index_file_chunks", ""), ("index_chunks", ""), ("index_chunk", "")),
          "_create_text_nodes", "_insert_nodes"),
    *rows("sorvane.indexer.vector.vector_db_indexer.VectorDBIndexer",
          (("index_file_chunks", ""), ("index_chunks", "")),
          "_validate_index_params", "_split_into_batches", "_process_batches", "_convert_elements_to_chunks"),
    *rows("sorvane.indexer.vector.vector_db_indexer.VectorDBIndexer",
          (("index_file_chunks", ""), ("index_chunks", ""), ("get_file_chunks", ""), ("index_chunk", ""),
           ("get_chunk", ""), ("update_chunk", ""), ("update_chunk_metadata", ""), ("delete_chunk", ""),
           ("delete_file_chunks", "")),
          "_get_or_create_datastore_instance", "_create_datastore_instance_cached"),
    *rows("sorvane.indexer.vector.vector_db_indexer.VectorDBIndexer",
          (("index_chunk", ""), ("update_chunk", "")), "_convert_element_to_chunk"),
    *rows("sorvane.indexer.vector.vector_db_indexer.VectorDBIndexer",
          (("get_file_chunks", ""), ("get_chunk", "")), "_convert_chunks_to_elements"),
    *rows("sorvane.indexer.vector.vector_db_indexer.VectorDBIndexer", (("delete_chunk", ""),),
          "_vector_delete_by_filter"),

    # Validators
    *rows("sorvane.validator.base_validator.BaseValidator", VALIDATE, "_validate"),
    *rows("sorvane.validator.file_size_validator.FileSizeValidator", ((CONSTRUCT, ""),), "_validate_input"),
    *rows("sorvane.validator.file_size_validator.FileSizeValidator", VALIDATE, "_validate"),
    *rows("sorvane.validator.page_count_validator.PageCountValidator", ((CONSTRUCT, ""),), "_validate_input"),
    *rows("sorvane.validator.page_count_validator.PageCountValidator", VALIDATE, "_validate"),
    *rows("sorvane.validator.character_count_validator.CharacterCountValidator", ((CONSTRUCT, ""),),
          "_validate_input"),
    *rows("sorvane.validator.character_count_validator.CharacterCountValidator", VALIDATE,
          "_validate", "_count_characters"),
    *rows("sorvane.validator.media_duration_validator.MediaDurationValidator", ((CONSTRUCT, ""),),
          "_validate_input"),
    *rows("sorvane.validator.media_duration_validator.MediaDurationValidator", VALIDATE,
          "_validate", "_get_duration_seconds"),

    # Google Docs JSON loader
    *rows("sorvane.loader.google.google_docs_json_loader.GoogleDocsJSONLoader", LOAD,
          "_extract_tab_elements", "_extract_document_tab_elements", "_extract_section_elements",
          "_extract_paragraph_elements", "_extract_table_element", "_build_table_grid", "_fill_row_into_grid",
          "_extract_cell_text", "_build_paragraph_text", "_process_paragraph_element", "_process_simple_element",
          "_format_person_element", "_format_rich_link_element", "_format_text_run", "_resolve_inline_object",
          "_resolve_positioned_image", "_resolve_embedded_object", "_build_image_element_text",
          "_download_image_as_base64", "_resolve_footnote_text", "_apply_bullet_prefix", "_find_header_row_index"),

    # PDF loaders backed by outside document services
    *rows("sorvane.loader.pdf.adobe_pdf_extract_loader.AdobePDFExtractLoader", LOAD,
          "_extract_pdf_with_adobe_pdf_extract", "_result_stream_to_dict"),
    *rows("sorvane.loader.pdf.azure_ai_document_intelligence_loader.AzureAIDocumentIntelligenceLoader", LOAD,
          "_extract_paragraphs", "_extract_tables", "_extract_figures", "_merge_figures_with_textual_elements",
          "_is_figure_before_textual_element", "_polygon_to_coordinates", "_polygon_to_rect"),
    *rows("sorvane.loader.pdf.umbrix_vision_ocr_loader.UmbrixVisionOCRLoader", LOAD, "_umbrix_vision_ocr_request"),
]
