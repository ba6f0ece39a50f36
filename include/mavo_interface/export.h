#pragma once
// What libmavo_sdk.so exports. The library is built with hidden visibility, so only what carries
// MAVO_SDK_API is part of its ABI: the clients, the records' JSON conversions, the codec of the
// real-time channel, logging and the exception. Its internals and the socket library it uses stay
// private, and so can change without breaking applications.

#define MAVO_SDK_API __attribute__((visibility("default")))
