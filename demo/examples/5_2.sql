CREATE TABLE Orders
(
  OrderNo INTEGER NOT NULL,
  CustNo INTEGER NOT NULL,
  OrderDate DATE,
  OrderTime TIME,
  Paid BOOLEAN,
  Total MONEY DEFAULT 0,
  PRIMARY KEY (OrderNo),
  FOREIGN KEY OrderCust (CustNo) REFERENCES Customer (CustNo)
);
