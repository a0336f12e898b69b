// The process-wide working objects: the record list, the view and the
// engine the driver makes, which the listing's per-file step reaches.
#pragma once

class FileRecordList;
class MappedFile;
class Sha1;

extern FileRecordList* g_records;
extern MappedFile* g_mappedFile;
extern Sha1* g_sha1;
