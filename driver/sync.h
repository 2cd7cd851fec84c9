// The sync input of the embedded base unit: its state on the signal port's DSR ("TTL") or DCD
// ("NTSC") line, and the chosen source (1-3). The operations of the SyncDevice table.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int serSyncRead(int* state);
int serSyncSet(void);
int serSyncGetSource(int* source);
int serSyncSetSource(int* source);

#ifdef __cplusplus
}
#endif
