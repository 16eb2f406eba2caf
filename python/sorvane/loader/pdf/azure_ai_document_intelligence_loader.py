"""Loads a PDF as paragraphs, tables and cropped figures from Azure AI Document Intelligence's layout analysis."""

from sorvane._native.loader.pdf.azure_ai_document_intelligence_loader import AzureAIDocumentIntelligenceLoader
