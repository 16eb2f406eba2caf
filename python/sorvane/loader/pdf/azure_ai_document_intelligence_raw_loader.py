"""Sends a PDF to Azure AI Document Intelligence and returns the analysis result as a dictionary."""

from sorvane._native.loader.pdf.azure_ai_document_intelligence_raw_loader import AzureAIDocumentIntelligenceRawLoader
