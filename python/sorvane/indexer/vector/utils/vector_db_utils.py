"""Builds vector data stores from checked option dictionaries; freezes configurations into cache keys."""

from sorvane._native.indexer.vector.utils.vector_db_utils import (
    _analyze_signature,
    _filter_kwargs_by_signature,
    _freeze,
    _get_required_params,
    _get_signature_and_valid_params,
    _thaw,
    _validate_datastore_kwargs,
    _validate_embedding_kwargs,
    create_datastore_instance,
    dict_to_hashable,
    hashable_to_dict,
    logger,
)

__all__ = ["create_datastore_instance", "dict_to_hashable", "hashable_to_dict"]
