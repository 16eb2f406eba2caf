#pragma once
// Embedding models behind one call: texts in, one vector per text out, in input order.

#include <string>
#include <vector>

#include "base/errors.hpp"

namespace sorvane::platform::inference {

using Embedding = std::vector<double>;

class EmInvoker {
 public:
  virtual ~EmInvoker() = default;
  // One vector per text, in order. The stores pair each text with the vector at its position,
  // so a model (a host's own, say) answering another count is refused here.
  std::vector<Embedding> embed(const std::vector<std::string>& texts) const {
    std::vector<Embedding> vectors = embed_texts(texts);
    if (vectors.size() != texts.size())
      throw ValueError("invoke returned " +
                       std::to_string(vectors.size()) + " vectors for " + std::to_string(texts.size()) +
                       " texts; one vector per text is expected");
    return vectors;
  }

 protected:
  virtual std::vector<Embedding> embed_texts(const std::vector<std::string>& texts) const = 0;
};

// A model identifier "provider/name" (the name may itself hold slashes). Raises ValueError for
// a text without a provider or a name.
struct ModelId {
  std::string provider;
  std::string name;
  static ModelId from_string(const std::string& text);
};

}  // namespace sorvane::platform::inference

#include "platform/http/http_client.hpp"
#include "base/json.hpp"

namespace sorvane::platform::inference {

// Sends a model-service request and reads its JSON object answer. Network failures (refused or
// dropped connection, connect or read time-out, an answer broken off) become TransportError, which
// retry policies repeat; a bad address, too many redirects or an oversized answer become
// ValueError; an error status becomes ValueError naming the service and status only (the
// key, headers and address never enter the message); a malformed answer becomes ValueError.
Json send_model_request(const http::Request& request, const std::string& service);

// The text member `key` of a JSON object; empty when the value is not an object, lacks the
// member or holds something else there. Service replies are read with it so that an odd
// reply never throws a JSON library error.
std::string text_member(const Json& object, const char* key);

}  // namespace sorvane::platform::inference
