// Start script of the console.
export {};
