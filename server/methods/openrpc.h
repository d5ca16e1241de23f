#pragma once
// The OpenRPC description of "Fis06200.rdmDimeSC" that rpc.discover answers, built from the contract
// header: the methods, their arguments in order, the reply shapes, the value encodings and the errors.

#include <string>

namespace dimesc::server {

std::string openRpcDocument();

} // namespace dimesc::server
