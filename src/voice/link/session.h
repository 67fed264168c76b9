// The agent's session with the voice server, in four parts:
//  - session_loop.h: the ticks, the reader and the dispatch of every datagram;
//  - handshake.h: the key request, pairing and authentication;
//  - secure_channel.h: the session's secure packets, both ways;
//  - control_messages.h: what the server says inside a session;
// and session_services.h, what the session is given from outside.
#pragma once

#include "voice/link/control_messages.h"
#include "voice/link/handshake.h"
#include "voice/link/secure_channel.h"
#include "voice/link/session_loop.h"
#include "voice/link/session_services.h"
