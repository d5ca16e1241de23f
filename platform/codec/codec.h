#pragma once
// The wire codec: variants to JSON and back, and the JSON-RPC 2.0 framing of requests and replies.
// One hand-written writer and one hand-written parser serve both sides; a reply page may be many
// megabytes, so both work in one pass without an intermediate document.
//
// By concern: json_text.h (JSON text and its UTF-8 checks), value_codec.h (the wire's values),
// wire_text.h (a message in pieces), rpc_envelope.h (requests, replies, batches), wire_error.h.

#include "platform/codec/json_text.h"
#include "platform/codec/rpc_envelope.h"
#include "platform/codec/value_codec.h"
#include "platform/codec/wire_error.h"
#include "platform/codec/wire_text.h"
