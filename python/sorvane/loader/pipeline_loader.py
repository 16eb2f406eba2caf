from sorvane._native.loader.pipeline_loader import PipelineLoader
