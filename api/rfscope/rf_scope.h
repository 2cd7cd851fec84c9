// The RF scope link: a wireless receiver of the sensor bus, reached over its own serial port
// with the plain sensor-bus frame, used as a spectrum monitor. Its state is the RfScopeRecord
// of the tracker record that the open takes; its texts go to a queue of ten message slots.
// Every call returns 1 on success and 0 on failure unless noted.
#pragma once
#include "api/tracker_table.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// port 0 searches ports 1-32; 1-32 uses that port.
int rfScopeOpen(RfScopeRecord* scope, int port);
int rfScopeInit(RfScopeRecord* scope);
int rfScopeStart(RfScopeRecord* scope);
// Puts the receiver back on its stored channel; with message, says so in the queue.
int rfScopeStop(RfScopeRecord* scope, int message);
// Takes the sweep samples waiting at the port; count receives how many were good.
int rfScopeGetData(RfScopeRecord* scope, int* count);
int rfScopeClose(RfScopeRecord* scope);
// The oldest queued message, or null when none waits.
const char* rfScopeGetMsg(void);

// A command of n bytes (command byte and payload) framed and sent, and its reply of
// expectedLength bytes read within timeout seconds (5 attempts, 1 for command 0).
int rfScopeSendCommand(RfScopeRecord* scope, const uint8_t* command, int n, uint8_t* reply,
                       int expectedLength, double timeout);
int rfScopeSendMessage(RfScopeRecord* scope, const uint8_t* command, int n);
int rfScopeGetReply(RfScopeRecord* scope, uint8_t* reply, int expectedLength, double timeout);
int rfScopeReadMemory(RfScopeRecord* scope, int address, uint8_t* value);
int rfScopeWriteMemory(RfScopeRecord* scope, int address, int value);
int rfScopePing(RfScopeRecord* scope);

#ifdef __cplusplus
}
#endif
