// This page is not part of this version of the console yet; its template says so.
