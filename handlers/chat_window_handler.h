#pragma once

#include "request/request_record.h"

// open_chatwin: asks the host for a chat window with the user number of the
// "uin" parameters; a refused number asks for nothing. Never replies.
//
// Threading: UI thread only.
void HandleOpenChatWin(const RequestRecord& record);
