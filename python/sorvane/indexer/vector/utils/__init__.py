"""The data store factory and the configuration keys of the vector indexer."""

from sorvane.indexer.vector.utils.vector_db_utils import create_datastore_instance, dict_to_hashable, hashable_to_dict

__all__ = ["create_datastore_instance", "dict_to_hashable", "hashable_to_dict"]
