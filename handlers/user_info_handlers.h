#pragma once

#include <string>

#include "request/request_record.h"

// The signed-in user as compact JSON: {"key":..,"longnickname":..,"nickname":..,
// "uin":..}, every member a string (the number too). The long nickname is empty
// when the host cannot give it.
//
// Threading: UI thread only.
[[nodiscard]] std::string BuildUserInfo();

// getinfo: replies with BuildUserInfo's text and its NUL; parameters are ignored.
void HandleGetInfo(const RequestRecord& record);

// getnickname: replies with the plain nickname of the "uin" parameters' number
// and its NUL; a refused number gets no reply.
void HandleGetNickname(const RequestRecord& record);
