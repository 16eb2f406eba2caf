/*
 * Turns a list of texts into embedding vectors with one signed POST per text, sent one after
 * another. The constructor settles the endpoint once; embed_texts then derives the path and host
 * from it and, for each text, builds the body, stamps the time, signs and sends. The signature
 * covers the body, the time and the session token, so these must be final before
 * sigv4_authorization runs. The first failing request or malformed answer throws, and the vectors
 * gathered so far are dropped.
 */
#include "platform/inference/bedrock_em_invoker.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>

#include "base/hashing.hpp"
#include "base/python_json.hpp"

namespace sorvane::platform::inference {

namespace {

// Two lowercase digits per byte, high half first: 0xAF becomes "af".
std::string hex(const unsigned char* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Returns the raw 32-byte SHA-256 digest, not hex. It may hold zero bytes, so the string is built
// with an explicit size; the raw form is what the next key derivation step takes as its key.
std::string hmac(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &size);
  return std::string(reinterpret_cast<char*>(digest), size);
}

// Each path segment percent-encoded as SigV4 wants it (model ids hold ':').
std::string encode_path(const std::string& path) {
  // A ':' is 0x3A, so "m:0" becomes "m%3A0". Slashes pass through and keep separating the
  // segments.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned because std::isalnum is undefined for negative values and the
  // shifts below index a 16-entry table.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string host_of(const std::string& url) {
  const auto scheme = url.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto end = url.find('/', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::string sigv4_authorization(const BedrockEmSettings& settings, const std::string& method, const std::string& host,
                                const std::string& canonical_path, const std::string& body,
                                const std::string& amz_date) {
  // The first eight characters, YYYYMMDD. The same day enters the scope and the first key step, so
  // both must come from amz_date.
  const std::string date = amz_date.substr(0, 8);
  const std::string scope = date + "/" + settings.region + "/bedrock/aws4_request";
  // Names are lowercase and in alphabetical order, as SigV4 demands. signed_headers must list the
  // same names in the same order, so a header added here has to be added there too.
  std::string headers = "content-type:application/json\nhost:" + host + "\nx-amz-date:" + amz_date + "\n";
  std::string signed_headers = "content-type;host;x-amz-date";
  if (!settings.session_token.empty()) {
    headers += "x-amz-security-token:" + settings.session_token + "\n";
    signed_headers += ";x-amz-security-token";
  }
  // The empty line after the path stands for an empty query string. The headers block already ends
  // in a newline, so the one added here makes the blank line before signed_headers.
  const std::string canonical =
      method + "\n" + canonical_path + "\n\n" + headers + "\n" + signed_headers + "\n" + base::sha256_hex(body);
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + base::sha256_hex(canonical);
  // Each digest becomes the key of the next step. The order of day, region, service and terminator
  // matches the scope string; changing one without the other invalidates the signature.
  std::string key = hmac("AWS4" + settings.secret_access_key, date);
  key = hmac(key, settings.region);
  key = hmac(key, "bedrock");
  key = hmac(key, "aws4_request");
  const std::string signature = hmac(key, to_sign);
  return "AWS4-HMAC-SHA256 Credential=" + settings.access_key_id + "/" + scope + ", SignedHeaders=" + signed_headers +
         ", Signature=" + hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

BedrockEmInvoker::BedrockEmInvoker(BedrockEmSettings settings) : settings_(std::move(settings)) {
  if (settings_.model_name.empty()) throw ValueError("model_name is required");
  if (settings_.endpoint.empty()) settings_.endpoint = "https://bedrock-runtime." + settings_.region + ".amazonaws.com";
  while (settings_.endpoint.back() == '/') settings_.endpoint.pop_back();
}

// An empty list sends nothing and returns an empty result.
std::vector<Embedding> BedrockEmInvoker::embed_texts(const std::vector<std::string>& texts) const {
  std::vector<Embedding> vectors;
  const std::string path = encode_path("/model/" + settings_.model_name + "/invoke");
  const std::string host = host_of(settings_.endpoint);
  for (const auto& text : texts) {
    http::Request request;
    request.method = "POST";
    request.url = settings_.endpoint + path;
    request.body = base::python_json_dumps_compact(Json{{"inputText", text}}, false);
    request.timeout_seconds = settings_.timeout_seconds;
    // 64 * 1,048,576 = 67,108,864 bytes at most for one answer.
    request.max_body_bytes = 64u << 20;
    // Eight date digits, 'T', six time digits and 'Z' make 16 characters; the 17th holds the
    // terminating null. The stamp is taken anew for each text, so a long list does not sign its
    // later requests with an old time.
    char amz_date[17];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(amz_date, sizeof amz_date, "%Y%m%dT%H%M%SZ", &utc);
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"X-Amz-Date", amz_date});
    if (!settings_.session_token.empty()) request.headers.push_back({"X-Amz-Security-Token", settings_.session_token});
    // Without an access key id the request goes out with no Authorization header. Otherwise the
    // very string stored in request.body is hashed, so the body must not change after this.
    if (!settings_.access_key_id.empty())
      request.headers.push_back(
          {"Authorization", sigv4_authorization(settings_, "POST", host, path, request.body, amz_date)});
    const Json answer = send_model_request(request, "Embedding service");
    if (!answer.contains("embedding") || !answer["embedding"].is_array())
      throw ValueError("Embedding service answered with malformed JSON");
    Embedding vector;
    for (const auto& value : answer["embedding"]) {
      if (!value.is_number()) throw ValueError("Embedding service answered with malformed JSON");
      vector.push_back(value.get<double>());
    }
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

}  // namespace sorvane::platform::inference
